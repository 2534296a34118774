#include "probe/NameServices.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace probe::detail {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

NameService::Kind KindOf(const std::string& name) {
    if (name == "files")
        return NameService::Kind::Files;
    if (name == "dns")
        return NameService::Kind::Dns;
    return NameService::Kind::Other;
}

// "[NOTFOUND=return]" and its like: whether it ends the lookup after a
// service that did not find the name. Negated and other statuses do not.
bool StopsOnNotFound(const std::string& actions) {
    std::istringstream words(Lower(actions.substr(1, actions.size() - 2)));
    std::string word;
    while (words >> word)
        if (word == "notfound=return")
            return true;
    return false;
}

std::vector<NameService> ParseLine(const std::string& services) {
    std::vector<NameService> parsed;
    size_t at = 0;
    while (at < services.size()) {
        if (std::isspace(static_cast<unsigned char>(services[at]))) {
            ++at;
            continue;
        }
        if (services[at] == '[') {
            size_t end = services.find(']', at);
            if (end == std::string::npos)
                break; // the C library drops a broken line's rest too
            if (!parsed.empty())
                parsed.back().stopWhenNotFound = StopsOnNotFound(services.substr(at, end - at + 1));
            at = end + 1;
            continue;
        }
        size_t end = at;
        while (end < services.size() && !std::isspace(static_cast<unsigned char>(services[end])) &&
               services[end] != '[')
            ++end;
        parsed.push_back({KindOf(Lower(services.substr(at, end - at)))});
        at = end;
    }
    return parsed;
}

} // namespace

std::vector<NameService> ParseNameServices(const std::string& nsswitchText) {
    std::istringstream lines(nsswitchText);
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string database = line.substr(0, colon);
        database.erase(std::remove_if(database.begin(), database.end(),
                                      [](unsigned char c) { return std::isspace(c); }),
                       database.end());
        if (database == "hosts")
            return ParseLine(line.substr(colon + 1));
    }
    // The C library's default: DNS, and the file only where DNS is not
    // reachable at all, which here means after it.
    return {{NameService::Kind::Dns}, {NameService::Kind::Files}};
}

std::string ReadNsswitchConf() {
    std::ifstream file("/etc/nsswitch.conf");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace probe::detail

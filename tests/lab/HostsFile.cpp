#include "tests/lab/HostsFile.h"

#include "tests/lab/LabSetup.h"
#include "tests/lab/Namespace.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace lab {

HostsFile::HostsFile()
    : path_(setup::kEtcDirectory + NamespaceName("client") + "/hosts")
    , original_(Read()) {}

HostsFile::~HostsFile() {
    Write(original_);
}

void HostsFile::Prepend(const std::string& lines) {
    Write(lines + Read());
}

void HostsFile::Point(const std::string& name, const std::string& address) {
    std::istringstream lines(Read());
    std::string kept, line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        fields >> field; // the address
        bool names = false;
        while (fields >> field)
            names = names || field == name;
        if (!names)
            kept += line + "\n";
    }
    Write(kept + address + " " + name + "\n");
}

std::string HostsFile::Read() const {
    std::ifstream file(path_);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file)
        ADD_FAILURE() << "cannot read " << path_;
    return text.str();
}

void HostsFile::Write(const std::string& text) const {
    std::ofstream file(path_, std::ios::trunc);
    if (!(file << text).flush())
        ADD_FAILURE() << "cannot write " << path_;
}

} // namespace lab

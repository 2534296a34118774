/*
 * Records probe outcomes under their hosts' names and reads them back as a History. Name must come
 * first, as Take looks up each outcome's host in the names it set. The recorder does the writing,
 * while Read opens a reader of its own on the same path.
 */
#include "ui/monitor/HistoryRecording.h"

#include "store/Reader.h"
#include "ui/ProductFacts.h"

#include <QPointer>
#include <QStandardPaths>

#include <algorithm>

namespace monitor {

// Only builds the path and creates nothing. The generic location has no part for the application,
// so both names are added here.
QString DefaultHistoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/%1/%2/history.sqlite")
               .arg(QString::fromLatin1(kCompanyName), QString::fromLatin1(kProductName));
}

HistoryRecording::HistoryRecording(const QString& path, const MonitorSettings& settings,
                                   QObject* context, std::function<void(QString)> log)
    : path_(path) {
    using std::chrono::hours;
    store::RecorderOptions options;
    // In the settings' bounds already.
    options.retention.samples = hours(settings.keepSamplesHours);
    options.retention.minutes = hours(24) * settings.keepMinutesDays;
    options.retention.hours = hours(24) * settings.keepHoursDays;
    // The log line is copied and posted to the context's thread, whichever thread the recorder
    // calls from. The guard is tested again on arrival, so that log does not run once context is
    // gone.
    QPointer<QObject> guard(context);
    options.log = [guard, log = std::move(log)](const std::string& line) {
        QString text = QString::fromStdString(line);
        QMetaObject::invokeMethod(
            guard,
            [guard, log, text] {
                if (guard)
                    log(text);
            },
            Qt::QueuedConnection);
    };
    recorder_ = std::make_unique<store::Recorder>(path.toStdString(), std::move(options));
}

HistoryRecording::~HistoryRecording() = default;

// Ids and hosts match by position; what one list has beyond the other is ignored.
void HistoryRecording::Name(const std::vector<probe::TargetId>& ids, const QStringList& hosts) {
    std::unordered_map<probe::TargetId, std::string> named;
    for (size_t i = 0; i < ids.size() && i < size_t(hosts.size()); ++i)
        named.emplace(ids[i], hosts[qsizetype(i)].toStdString());
    // One older set of names is kept for outcomes that arrive after their target was removed. A
    // target missing from one call is still found; missing from two in a row, it is not.
    previous_ = std::move(current_);
    current_ = std::move(named);
}

void HistoryRecording::Take(const std::vector<probe::Outcome>& outcomes) {
    // Current names win over previous ones, so a renamed target is recorded under its new host. A
    // target in neither gives an empty name.
    recorder_->Add(outcomes, [this](probe::TargetId id) -> std::string_view {
        if (auto found = current_.find(id); found != current_.end())
            return found->second;
        if (auto found = previous_.find(id); found != previous_.end())
            return found->second;
        return {};
    });
}

History HistoryRecording::Read(const std::vector<RttChart::Series>& hosts, int64_t fromMs,
                               int64_t toMs) {
    // Has to come before the reader opens the file, so that outcomes already passed to Take can be
    // among those read.
    recorder_->Flush();
    std::vector<std::vector<Sample>> read;
    size_t most = 0;
    try {
        store::Reader reader(path_.toStdString());
        std::vector<store::Sample> samples;
        for (const RttChart::Series& host : hosts) {
            reader.Samples(host.host.toStdString(), fromMs, toMs, samples);
            read.push_back(ToSamples(samples));
            most = std::max(most, samples.size());
        }
    } catch (const store::Error&) {
        // An error at any host discards the hosts read before it too; all then get an empty ring.
        read.clear(); // the recorder has said what is wrong with the file
    }
    // All rings get the size of the longest series: hosts with 120 and 3000 samples both get 3000.
    // At least 1, since a ring cannot wrap at size 0.
    History history(std::max<size_t>(most, 1));
    std::vector<probe::TargetId> ids;
    for (const RttChart::Series& host : hosts)
        ids.push_back(host.id);
    // Must precede Seed, which ignores targets without a ring.
    history.SetTargets(ids);
    for (size_t i = 0; i < read.size(); ++i)
        history.Seed(hosts[i].id, read[i]);
    return history;
}

// The kind is cast unchecked, so the stored numbers must match the order of SampleKind; reordering
// that enum would change the meaning of existing files.
std::vector<Sample> ToSamples(const std::vector<store::Sample>& stored) {
    std::vector<Sample> samples;
    samples.reserve(stored.size());
    for (const store::Sample& sample : stored)
        samples.push_back({sample.timeMs, sample.rttMicros, static_cast<SampleKind>(sample.kind)});
    return samples;
}

} // namespace monitor

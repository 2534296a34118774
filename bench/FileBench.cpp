// The device-list and export files against their floors: exporting 100,000
// rows against the fastest way to write the same bytes from the table (and,
// for scale, against only writing those bytes and only reading the cells),
// and loading a 1,000,000-line host list against reading the same bytes with
// stdio and putting the same text into the host list directly. The ratios are
// printed at the end, each beside its goal. The files go to $TMPDIR (or
// /tmp), so that the export's flush to disk is measured where it will
// happen; the widgets need no display.

#include "bench/RatioReporter.h"
#include "ui/HostListFile.h"
#include "ui/ResultExport.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kExportRows = 100000;
constexpr int kHostLines = 1000000;

struct Fixture {
    QTemporaryDir directory;
    QString exportFile = directory.filePath(QStringLiteral("results.csv"));
    QString hostFile = directory.filePath(QStringLiteral("hosts.txt"));
    QTreeWidget results;
    QByteArray exportBytes;
    QByteArray hostBytes;
    QString hostText;
    QPlainTextEdit hostList;

    Fixture() {
        for (int row = 0; row < kExportRows; ++row) {
            QString address =
                QStringLiteral("10.%1.%2.%3").arg(row >> 16).arg((row >> 8) & 255).arg(row & 255);
            bool answered = row % 7 != 0;
            results.addTopLevelItem(new QTreeWidgetItem(QStringList{
                answered ? address : QStringLiteral("- - -"), QStringLiteral("device-%1").arg(row),
                answered ? QStringLiteral("host-%1.lab").arg(row) : QStringLiteral("- - -"),
                answered ? QStringLiteral("Success") : QStringLiteral("Failed to respond")}));
        }
        exportBytes = ResultExportBytes(results);
        for (int line = 0; line < kHostLines; ++line) {
            hostBytes += line % 3 == 0 ? QByteArray("printer-") + QByteArray::number(line)
                                       : QByteArray("10.") + QByteArray::number(line >> 16) + '.' +
                                             QByteArray::number((line >> 8) & 255) + '.' +
                                             QByteArray::number(line & 255);
            if (line + 1 < kHostLines)
                hostBytes += "\r\n";
        }
        hostText = HostListText(hostBytes);
        std::FILE* file = std::fopen(QFile::encodeName(hostFile).constData(), "wb");
        if (file == nullptr || std::fwrite(hostBytes.constData(), 1, hostBytes.size(), file) !=
                                   static_cast<size_t>(hostBytes.size()))
            throw std::runtime_error("cannot write the host list file");
        std::fclose(file);
    }
};

Fixture* fixture = nullptr;

void ExportRows(benchmark::State& state) {
    for (auto _ : state)
        WriteResultExport(fixture->exportFile, fixture->results);
    state.SetBytesProcessed(state.iterations() * fixture->exportBytes.size());
}

// What every export does once its bytes are made, as the product does it: a
// new file beside the old one, written, flushed to disk and renamed over it.
void WriteDurably(const QByteArray& path, const char* data, qsizetype size) {
    const QByteArray sibling = path + ".new";
    int fd = ::open(sibling.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data, size) != size || ::fdatasync(fd) != 0 || ::close(fd) != 0 ||
        ::rename(sibling.constData(), path.constData()) != 0)
        throw std::runtime_error("cannot write the export file");
}

// For scale: only the durable write of the export's bytes, made beforehand.
void ExportWriteOnly(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(fixture->exportFile);
    for (auto _ : state)
        WriteDurably(path, fixture->exportBytes.constData(), fixture->exportBytes.size());
    state.SetBytesProcessed(state.iterations() * fixture->exportBytes.size());
}

// For scale: only reading the table's 400,000 cells, which every export must do.
void ExportCells(benchmark::State& state) {
    const QTreeWidget& results = fixture->results;
    for (auto _ : state) {
        qsizetype characters = 0;
        for (int row = 0; row < results.topLevelItemCount(); ++row)
            for (int column = 0; column < 4; ++column)
                characters += results.topLevelItem(row)->text(column).size();
        benchmark::DoNotOptimize(characters);
    }
}

// The floor: the fastest way to write the same bytes from the table. Each
// cell is encoded straight into one buffer, sized once, with no quoting and
// no check of any field, and the buffer is written as the export writes it.
void ExportFloor(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(fixture->exportFile);
    const QTreeWidget& results = fixture->results;
    QByteArray bytes(fixture->exportBytes.size() * 3, Qt::Uninitialized);
    for (auto _ : state) {
        QStringEncoder encoder(QStringConverter::Utf8);
        char* end = bytes.data();
        for (int row = 0; row < results.topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = results.topLevelItem(row);
            for (int column = 0; column < 4; ++column) {
                if (column > 0)
                    *end++ = ',';
                end = encoder.appendToBuffer(end, item->text(column));
            }
            *end++ = '\r';
            *end++ = '\n';
        }
        WriteDurably(path, bytes.constData(), end - bytes.constData());
    }
    state.SetBytesProcessed(state.iterations() * fixture->exportBytes.size());
}

void LoadHosts(benchmark::State& state) {
    for (auto _ : state)
        LoadHostList(fixture->hostFile, fixture->hostList);
    state.SetBytesProcessed(state.iterations() * fixture->hostBytes.size());
}

void LoadFloor(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(fixture->hostFile);
    QByteArray bytes(fixture->hostBytes.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.constData(), "rb");
        benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        fixture->hostList.setPlainText(fixture->hostText);
    }
    state.SetBytesProcessed(state.iterations() * fixture->hostBytes.size());
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    auto shared = std::make_unique<Fixture>();
    fixture = shared.get();
    using Benchmark = void (*)(benchmark::State&);
    const std::pair<const char*, Benchmark> benchmarks[] = {
        {"export/write", ExportWriteOnly}, {"export/cells", ExportCells},
        {"export/floor", ExportFloor},     {"export/Tarnwick", ExportRows},
        {"load/direct", LoadFloor},        {"load/Tarnwick", LoadHosts}};
    for (auto [name, function] : benchmarks)
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
    InitializeInterleaved(argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("export/Tarnwick", "export/floor", Goal::RatioAtMost(1.5));
    reporter.PrintRatio("export/Tarnwick", "export/write",
                        Goal::Record("only the write of bytes made beforehand"));
    reporter.PrintRatio("export/cells", "export/write",
                        Goal::Record("only reading the table's cells"));
    reporter.PrintRatio("load/Tarnwick", "load/direct", Goal::RatioAtMost(1.5));
    benchmark::Shutdown();
    return 0;
}

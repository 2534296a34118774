// The device-list and export files against their floors: exporting 100,000
// rows against writing the same bytes from the table with plain stdio (and,
// for scale, against a bare fwrite of those bytes made beforehand), and
// loading a 1,000,000-line host list against reading the same bytes with
// stdio and putting the same text into the host list directly. The ratios are
// printed at the end. The files go to $TMPDIR (or /tmp), so that the export's
// flush to disk is measured where it will happen; the widgets need no display.

#include "bench/RatioReporter.h"
#include "ui/HostListFile.h"
#include "ui/ResultExport.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <cstdio>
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

// The bare write of the export's bytes, made beforehand.
void ExportWriteFloor(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(fixture->exportFile);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.constData(), "wb");
        std::fwrite(fixture->exportBytes.constData(), 1, fixture->exportBytes.size(), file);
        std::fclose(file);
    }
    state.SetBytesProcessed(state.iterations() * fixture->exportBytes.size());
}

// Only reading the table's 400,000 cells, which every export must do.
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

// The same bytes as an export straight from the table would write them with
// plain stdio: each row joined, converted and written in place, no quoting,
// no replacement.
void ExportStdioFloor(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(fixture->exportFile);
    const QTreeWidget& results = fixture->results;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.constData(), "wb");
        for (int row = 0; row < results.topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = results.topLevelItem(row);
            QByteArray line =
                (item->text(0) + u',' + item->text(1) + u',' + item->text(2) + u',' + item->text(3))
                    .toLocal8Bit();
            std::fwrite(line.constData(), 1, line.size(), file);
            std::fwrite("\r\n", 1, 2, file);
        }
        std::fclose(file);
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
    // Repeated, each pair side by side, so that both sides of a ratio see the
    // same load on a shared machine.
    using Benchmark = void (*)(benchmark::State&);
    const std::pair<const char*, Benchmark> benchmarks[] = {
        {"export/fwrite", ExportWriteFloor}, {"export/cells", ExportCells},
        {"export/stdio", ExportStdioFloor},  {"export/Tarnwick", ExportRows},
        {"load/direct", LoadFloor},          {"load/Tarnwick", LoadHosts}};
    for (auto [name, function] : benchmarks)
        benchmark::RegisterBenchmark(name, function)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(7)
            ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("export/Tarnwick", "export/stdio", "goal: at most 1.5");
    reporter.PrintRatio("export/Tarnwick", "export/fwrite",
                        "for scale: the bare write of bytes made beforehand");
    reporter.PrintRatio("export/cells", "export/fwrite",
                        "for scale: reading the table's cells, without writing");
    reporter.PrintRatio("load/Tarnwick", "load/direct", "goal: at most 1.5");
    benchmark::Shutdown();
    return 0;
}

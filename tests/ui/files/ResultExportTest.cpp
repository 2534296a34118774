// The export's bytes for tables of rows, through a real result table and a
// real file.

#include "ui/ResultExport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/QtPrinting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <vector>

namespace {

using support::PrintTo;

using Row = std::vector<QString>;

// Fills a real tree widget with the rows of a case, exports it over an existing file and compares
// the bytes on disk with the expected ones. The cases fix the format: fields joined by commas, CR
// LF after every row including the last, and quotes around a field that needs them.
struct ExportCase {
    const char* name;
    std::vector<Row> rows;
    QByteArray file;
};

class ResultExportFile : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ResultExportFile, HoldsOneLinePerRowInTableOrder) {
    QTreeWidget results;
    // The labels are set so that the table has a header to leave out: no expected file contains
    // them, and an empty table must give an empty file.
    results.setHeaderLabels({"IP Address", "Target", "Hostname", "Status"});
    // The tree takes ownership of each added item, so nothing here deletes them.
    for (const Row& row : GetParam().rows)
        results.addTopLevelItem(new QTreeWidgetItem(QStringList(row.begin(), row.end())));
    QTemporaryDir directory;
    QString fileName = directory.filePath(QStringLiteral("results.csv"));
    QFile old(fileName);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older export that is longer than any of the new ones\r\n");
    // Closing flushes the old bytes to disk, so the export really meets a file with content.
    old.close();

    WriteResultExport(fileName, results);

    // Opened without the Text flag, the file is read with its CR LF untouched.
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), GetParam().file.toStdString());
}

// A comma, a quote, a CR or an LF puts the field in quotes, and quotes inside are doubled: a field
// of one quote becomes four, two around it and two for itself. Blanks alone cause no quoting and
// are not trimmed. The last case gets its bytes from toLocal8Bit, so it follows the locale the
// test runs in.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResultExportFile,
    ::testing::Values(
        ExportCase{"EmptyTableIsEmptyFile", {}, ""},
        ExportCase{"Answered",
                   {{"192.0.2.7", "gateway", "gw1", "Success"}},
                   "192.0.2.7,gateway,gw1,Success\r\n"},
        ExportCase{"Missed",
                   {{"- - -", "printer", "- - -", "Failed to respond"}},
                   "- - -,printer,- - -,Failed to respond\r\n"},
        ExportCase{"EmptyHostname",
                   {{"192.0.2.9", "nas", "", "Failed to respond"}},
                   "192.0.2.9,nas,,Failed to respond\r\n"},
        ExportCase{
            "BlanksKept", {{" 192.0.2.7", "gate way ", "", " "}}, " 192.0.2.7,gate way ,, \r\n"},
        ExportCase{"RowsInTableOrder",
                   {{"192.0.2.2", "b", "hb", "Success"},
                    {"192.0.2.1", "a", "ha", "Success"},
                    {"- - -", "c", "- - -", "Failed to respond"}},
                   "192.0.2.2,b,hb,Success\r\n192.0.2.1,a,ha,Success\r\n"
                   "- - -,c,- - -,Failed to respond\r\n"},
        ExportCase{"CommaQuoted",
                   {{"192.0.2.7", "gate,way", "gw1", "Success"}},
                   "192.0.2.7,\"gate,way\",gw1,Success\r\n"},
        ExportCase{"QuoteDoubled",
                   {{"192.0.2.7", "say \"hi\"", "gw1", "Success"}},
                   "192.0.2.7,\"say \"\"hi\"\"\",gw1,Success\r\n"},
        ExportCase{"LineEndsQuoted",
                   {{"192.0.2.7", "a\rb", "c\nd", "Success"}},
                   "192.0.2.7,\"a\rb\",\"c\nd\",Success\r\n"},
        ExportCase{"QuoteInsideOnlyField", {{"\"", "", "", ""}}, "\"\"\"\",,,\r\n"},
        // Beyond Latin-1, and beyond 16 bits, as the host list encodes it.
        ExportCase{
            "LocaleEncoding",
            {{"192.0.2.7", QStringLiteral(u"caf\u00e9 \u2192 \U0001F5A7"), "", "Success"}},
            QStringLiteral(u"192.0.2.7,caf\u00e9 \u2192 \U0001F5A7,,Success\r\n").toLocal8Bit()}),
    support::CaseName());

} // namespace

#include "ui/FileCommands.h"

#include "ui/HostListFile.h"
#include "ui/ResultExport.h"

#include <QFileDialog>
#include <QVariant>
#include <optional>

namespace {

// Kept on the dialog itself, which lives as long as the window: the name that
// the dialog proposes at its next showing, whichever command shows it.
constexpr const char* kConfirmedFileName = "confirmedFileName";

std::optional<QString> RunFileDialog(QFileDialog& dialog) {
    // Set after the filter: a save dialog's new filter renames the proposed
    // file to its own suffix.
    QString confirmed = dialog.property(kConfirmedFileName).toString();
    if (!confirmed.isEmpty())
        dialog.selectFile(confirmed);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QString fileName = dialog.selectedFiles().value(0);
    dialog.setProperty(kConfirmedFileName, fileName);
    return fileName;
}

void SetUpSaveDialog(QFileDialog& dialog, const QString& filter, const QString& suffix) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
}

} // namespace

void LoadHosts(QFileDialog& openDialog, QPlainTextEdit& hostList) {
    // All files listed; a name that does not exist is the file's error.
    openDialog.setAcceptMode(QFileDialog::AcceptOpen);
    openDialog.setFileMode(QFileDialog::AnyFile);
    openDialog.setNameFilters({});
    openDialog.setDefaultSuffix({});
    if (std::optional<QString> fileName = RunFileDialog(openDialog))
        LoadHostList(*fileName, hostList);
}

void SaveHosts(QFileDialog& saveDialog, const QPlainTextEdit& hostList) {
    SetUpSaveDialog(saveDialog, QStringLiteral("Text (*.txt)"), QStringLiteral("txt"));
    if (std::optional<QString> fileName = RunFileDialog(saveDialog))
        SaveHostList(*fileName, hostList);
}

void ExportResults(QFileDialog& saveDialog, const QTreeWidget& results) {
    SetUpSaveDialog(saveDialog, QStringLiteral("Comma Seperated (*.csv)"), QStringLiteral("csv"));
    if (std::optional<QString> fileName = RunFileDialog(saveDialog))
        WriteResultExport(*fileName, results);
}

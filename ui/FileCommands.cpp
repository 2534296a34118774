#include "ui/FileCommands.h"

#include "ui/HostListFile.h"
#include "ui/ResultExport.h"

#include <QAbstractItemView>
#include <QCompleter>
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
    const int result = dialog.exec();
    // A completion popup still open would stay over the window and take the
    // next click for itself.
    for (QCompleter* completer : dialog.findChildren<QCompleter*>())
        completer->popup()->hide();
    if (result != QDialog::Accepted)
        return std::nullopt;
    QString fileName = dialog.selectedFiles().value(0);
    dialog.setProperty(kConfirmedFileName, fileName);
    return fileName;
}

void SetUpSaveDialog(QFileDialog& dialog, const QString& filter, const QString& suffix) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Asks before replacing a file: Export would otherwise put its CSV over
    // the device list whose name it proposes.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
}

} // namespace

void LoadHosts(QFileDialog& openDialog, QPlainTextEdit& hostList) {
    // All files listed; a name that does not exist is the file's error.
    openDialog.setAcceptMode(QFileDialog::AcceptOpen);
    openDialog.setFileMode(QFileDialog::AnyFile);
    openDialog.setNameFilter(QStringLiteral("All Files (*)"));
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

#pragma once

// The main window's three file commands, each run from its handler with the
// window's own dialogs and panes. Each command sets its dialog up before
// every showing; a cancelled dialog changes nothing. A failing file raises an
// Exception that names the full file name and the system's reason, and leaves
// the pane and the old file as they were.

class QFileDialog;
class QPlainTextEdit;
class QTreeWidget;

// Load Hosts: replaces the host list with a device-list file.
void LoadHosts(QFileDialog& openDialog, QPlainTextEdit& hostList);

// Save Hosts: writes the host list to a device-list file.
void SaveHosts(QFileDialog& saveDialog, const QPlainTextEdit& hostList);

// Export: writes the result table to a comma-separated file.
void ExportResults(QFileDialog& saveDialog, const QTreeWidget& results);

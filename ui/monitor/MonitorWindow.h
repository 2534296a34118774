#pragma once

// The monitor window: watches a host list continuously with the probing
// core, one table row per host, the selected hosts' round trips as a chart,
// and alerts when a host goes down or comes back.

#include "ui/monitor/History.h"
#include "ui/monitor/HistoryLoader.h"
#include "ui/monitor/HistoryRecording.h"
#include "ui/monitor/MonitorModel.h"
#include "ui/monitor/MonitorSettings.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <exception>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QSplitter;
class QSystemTrayIcon;
class QTableView;
class QTimer;

namespace monitor {

class CommandRunner;
class PathPane;
class ProbeSession;
class RttChart;

class MonitorWindow : public QWidget {
    Q_OBJECT

public:
    // At most ten batches a second reach the table.
    static constexpr int kDrainIntervalMs = 100;
    // A view of the file that follows the present is read again this often.
    static constexpr int kViewRefreshMs = 5000;

    // Opens on these hosts and starts monitoring them.
    explicit MonitorWindow(const QStringList& hosts, QWidget* parent = nullptr);
    ~MonitorWindow() override;

    const QStringList& Hosts() const { return hosts_; }
    // Takes a new host list; hosts that stay keep their figures and history.
    void SetHosts(const QStringList& hosts);
    bool Running() const { return session_ != nullptr; }

    MonitorModel* Model() const { return model_; }
    QSortFilterProxyModel* SortedModel() const { return sorted_; }
    const History& HostHistory() const { return history_; }

    QTableView* MonitorTable = nullptr;
    QPushButton* MonitorStart = nullptr;
    QPushButton* MonitorStop = nullptr;
    QSpinBox* MonitorInterval = nullptr;
    QSpinBox* MonitorTimeout = nullptr;
    QSpinBox* MonitorSize = nullptr;
    QSpinBox* MonitorDownAfter = nullptr;
    QLineEdit* MonitorCommand = nullptr;
    QSpinBox* MonitorCommandLimit = nullptr;
    QCheckBox* MonitorLogScale = nullptr;
    QCheckBox* MonitorRecordHistory = nullptr;
    QComboBox* MonitorRange = nullptr;
    QTimer* MonitorViewTimer = nullptr;
    QPushButton* MonitorExportTable = nullptr;
    QPushButton* MonitorExportHistory = nullptr;
    QLabel* MonitorStatus = nullptr;
    RttChart* MonitorChart = nullptr;
    PathPane* MonitorPath = nullptr;
    QPlainTextEdit* MonitorLog = nullptr;
    QTimer* MonitorDrainTimer = nullptr;

public slots:
    // Starts monitoring with the controls' settings, afresh.
    void Start();
    // Stops the core; the table keeps its last figures.
    void Stop();
    // Takes what the core gathered since the last call: the drain timer's work.
    void DrainNow();

    void ExportTableTo(const QString& fileName);
    // JSON when the name ends in .json, CSV otherwise.
    void ExportHistoryTo(const QString& fileName);

    // The runs of the command on state change.
    const CommandRunner& Commands() const { return *commands_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls(QWidget* strip);
    void BuildPanes();
    void Bind();
    void ApplySettings(const MonitorSettings& settings);
    MonitorSettings CurrentSettings() const;
    // Saves the settings; says once in the log when they cannot be.
    void KeepSettings();
    void KeepWatchedHosts();
    // Places the window on the screen that holds its owner (or its own),
    // whole and, until it was placed once, centred on the owner.
    void KeepOnScreen();
    void RestoreWindowState();
    void SaveWindowStateNow();
    // The log lines, notifications and commands of changes that came together.
    void Alert(const std::vector<StateChange>& changes);
    // To the log pane, and to standard error for a session's journal; one
    // line or several.
    void Log(const QString& lines);
    void SayCannotStart(const std::exception& error);
    // The core's figures into the table, and an alert for each change.
    void TakeFigures();
    void ShowRunState();
    void ShowDownCount();
    void ShowSelectedHistory();
    void TraceSelectedPath();
    std::vector<probe::TargetId> PlaceholderIds() const;
    void ChooseTableExport();
    // The targets whose samples are kept in memory.
    std::vector<probe::TargetId> WatchedIds() const;
    void WatchSelected();
    void SeedHistory(HistoryLoader::Loaded loaded);
    void SetRecording(bool on);
    bool ShowsStored() const;
    void ShowRange();
    void LoadView();
    QString HistoryPath() const;
    // The range the chart shows, which "Export History..." writes.
    TimeWindow ChosenWindow() const;
    void ChooseHistoryExport();

    QStringList hosts_;
    MonitorModel* model_ = nullptr;
    QSortFilterProxyModel* sorted_ = nullptr;
    History history_;
    std::unique_ptr<ProbeSession> session_;
    std::unique_ptr<HistoryRecording> recording_;
    std::unique_ptr<HistoryLoader> loader_;     // seeds the chart's hosts
    std::unique_ptr<HistoryLoader> viewLoader_; // the chart's view of the file
    MonitorSettings kept_;                      // as loaded, for the settings without a control
    Range range_ = Range::TenMinutes;
    int64_t panMs_ = 0; // how far the chart was dragged into the past
    std::vector<probe::Outcome> batch_;
    QSplitter* panes_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QString trayText_; // what the tray shows, changed only when it changes
    bool notificationFailed_ = false;
    bool settingsFailed_ = false;
    bool hostsFailed_ = false;
    bool placed_ = false;
    std::unique_ptr<CommandRunner> commands_;
};

// Opens the owner's monitor window on the hosts of the list's lines, read
// as probe/HostList.h reads a host file (comments and blank lines are no
// hosts; throws HostListError on a NUL), or brings the open one to the front and, when the list
// changed, offers to take the new one. Returns the window.
MonitorWindow* ShowMonitor(QWidget* owner, const QStringList& lines);

} // namespace monitor

#pragma once
// The tool's one window. It builds the services the pages share (the ledger, the
// connection to a unit, the log, the optional shared ledger), builds the pages, lays them
// out and connects what they tell one another (docs/window.md). It has no flow and no
// widget of its own: each page keeps its widgets and state, in the folder of its area.

#include <QMainWindow>
#include <QString>
#include <memory>

class QCloseEvent;

namespace korvane {

class MacLedger;

class ProductionTool : public QMainWindow {
    Q_OBJECT
public:
    // program_dir: where the tool keeps its files (ledger, scan cache, fixed export,
    // station.ini, assets/logo.png). Empty means the directory that holds the program.
    explicit ProductionTool(const QString &program_dir = QString(), QWidget *parent = nullptr);
    ~ProductionTool() override;

    // The station's ledger, which the pages share.
    MacLedger &ledger();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The services and the pages (production_tool.cpp).
    struct Parts;
    std::unique_ptr<Parts> parts_;

    void build_services();
    void build_pages();
    void lay_out();
    void connect_pages();
    void say_ledger_state();
    void show_status(const QString &text);
    void show_ledger_wait(const QString &line);
};

}  // namespace korvane

#pragma once
// --label-pdf: the labels of the rows recorded, in one PDF rewritten whole after each
// label, so that the file always holds every label so far.

#include <QString>
#include <memory>

#include "records/mac_ledger.h"

namespace korvane {
class LabelPdfFile;
}

namespace korvane::cli {

class LabelSink {
public:
    // No file: labels are not made.
    explicit LabelSink(const QString &path);
    ~LabelSink();
    bool enabled() const { return file_ != nullptr; }
    // Adds the row's label; the lines to tell (warnings, or why it is not in the file).
    QStringList add(const LedgerRecord &row);

private:
    std::unique_ptr<LabelPdfFile> file_;
};

}  // namespace korvane::cli

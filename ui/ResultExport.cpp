#include "ui/ResultExport.h"

#include "ui/WholeFile.h"

#include <QStringEncoder>
#include <QTreeWidget>
#include <algorithm>
#include <utility>

namespace {

// The table's four columns: "IP Address", "Target", "Hostname", "Status".
constexpr int kExportedColumns = 4;

// Encodes straight into the file's bytes, without a text of the whole table.
class ExportBuffer {
public:
    void Append(QStringView text) {
        Reserve(encoder_.requiredSpace(text.size()));
        used_ = encoder_.appendToBuffer(bytes_.data() + used_, text) - bytes_.data();
    }
    // The separators are ASCII, the same in every locale's encoding.
    void Append(char separator) {
        Reserve(1);
        bytes_[used_++] = separator;
    }
    QByteArray Take() {
        bytes_.truncate(used_);
        return std::move(bytes_);
    }

private:
    void Reserve(qsizetype more) {
        if (bytes_.size() - used_ < more)
            bytes_.resize(std::max(bytes_.size() * 2, used_ + more));
    }

    // The system locale's encoding: Qt takes it to be UTF-8 on Linux, as
    // QString::toLocal8Bit() does; the System encoder would allocate a buffer
    // for every field.
    QStringEncoder encoder_{QStringConverter::Utf8};
    QByteArray bytes_;
    qsizetype used_ = 0;
};

} // namespace

QByteArray ResultExportBytes(const QTreeWidget& results) {
    ExportBuffer buffer;
    int rows = results.topLevelItemCount();
    for (int row = 0; row < rows; ++row) {
        const QTreeWidgetItem* item = results.topLevelItem(row);
        for (int column = 0; column < kExportedColumns; ++column) {
            if (column > 0)
                buffer.Append(',');
            buffer.Append(ExportField(item->text(column)));
        }
        buffer.Append('\r');
        buffer.Append('\n');
    }
    return buffer.Take();
}

void WriteResultExport(const QString& fileName, const QTreeWidget& results) {
    ReplaceWholeFile(fileName, ResultExportBytes(results));
}

/*
 * Quotes a field only where its own characters would break the line apart: 5" disk becomes "5""
 * disk".
 */
#include "ui/ExportField.h"

namespace {

bool NeedsQuotes(const QString& field) {
    for (QChar c : field)
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    return false;
}

} // namespace

QString ExportField(const QString& field) {
    if (!NeedsQuotes(field))
        return field;
    QString quoted = field;
    return u'"' + quoted.replace(u'"', QLatin1String("\"\"")) + u'"';
}

#pragma once

// Readable failure messages for Qt's strings (GoogleTest finds these by name).

#include <QByteArray>
#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"';
    for (char byte : bytes) {
        if (byte == '\r')
            *out << "\\r";
        else if (byte == '\n')
            *out << "\\n";
        else if (byte == '\0')
            *out << "\\0";
        else
            *out << byte;
    }
    *out << '"';
}

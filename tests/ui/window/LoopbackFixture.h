#pragma once

// The window against loopback, where only 127.0.0.1 and localhost answer,
// both known to /etc/hosts: the fixture of the window's loopback tests and
// the widgets they look at.

#include "tests/ui/window/Form1Fixture.h"

#include "engine/Platform.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFrame>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTextDocument>
#include <QToolTip>

#include <functional>

namespace windowtest {

inline const QString kLocalhostReply =
    QStringLiteral("Received 56 bytes from 127.0.0.1 in # msecs");

// Counts the calls of the real resolvers.
class CountedResolvers {
public:
    CountedResolvers()
        : guard_(Counting()) {}

    int forward = 0;
    int reverse = 0;

private:
    platform::Operations Counting() {
        platform::Operations operations = platform::RealOperations();
        auto byName = operations.gethostbyname;
        auto byAddress = operations.gethostbyaddr;
        operations.gethostbyname = [this, byName](const char* name) {
            ++forward;
            return byName(name);
        };
        operations.gethostbyaddr = [this, byAddress](uint32_t address) {
            ++reverse;
            return byAddress(address);
        };
        return operations;
    }

    platform::ScopedOperations guard_;
};

class LoopbackTest : public Form1Test {
protected:
    void ExpectBusy(bool busy) {
        EXPECT_EQ(form->windowTitle(), busy ? "Tarnwick - Busy" : "Tarnwick");
        for (QWidget* control :
             {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(form->Memo1),
              static_cast<QWidget*>(form->ListView1), static_cast<QWidget*>(form->Panel1),
              static_cast<QWidget*>(form->Memo2)}) {
            // Only the window keeps an arrow of its own once it has had a cursor.
            if (control != form.get()) {
                EXPECT_EQ(control->testAttribute(Qt::WA_SetCursor), busy)
                    << control->objectName().toStdString();
            }
            EXPECT_EQ(control->cursor().shape(), busy ? Qt::BusyCursor : Qt::ArrowCursor)
                << control->objectName().toStdString();
        }
        EXPECT_EQ(form->Memo1->viewport()->cursor().shape(),
                  busy ? Qt::BusyCursor : Qt::IBeamCursor);
        EXPECT_EQ(form->SCHHostPing->isEnabled(), !busy);
        EXPECT_EQ(form->Timer2->isActive(), busy);
    }

    // Ticks until the run ends; the targets that its ticks sent.
    QStringList TickToTheEnd(const std::function<void(int tick)>& afterTick = {}) {
        for (int tick = 1; form->Timer2->isActive() && tick <= 20; ++tick) {
            Tick();
            if (afterTick)
                afterTick(tick);
        }
        QStringList sent;
        for (const QString& line : Activity())
            if (line.startsWith(QStringLiteral("APP:  Sending 56 bytes to (")))
                sent << line.mid(27, line.size() - 28);
        return sent;
    }
};

} // namespace windowtest

#include "ui/MemoLines.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

// Lines are the document's blocks: the memos do not wrap, and the document
// finds a block by number without walking the text.

int32_t LineCount(const QPlainTextEdit& memo) {
    const QTextDocument& document = *memo.document();
    const int blocks = document.blockCount();
    return document.lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

QString LineAt(const QPlainTextEdit& memo, int32_t index) {
    return memo.document()->findBlockByNumber(index).text();
}

#pragma once
// The text a screen reader reads of the kit's one-line items: an entry's text (a masked
// entry's as its masking characters, never its own) and an item read as one (a tile's
// caption with what it shows). Qt's own line-edit interface counts a masked entry's real
// characters but answers no text for them, and never returns from a word or sentence asked
// for at the text's end; these answer the whole text in every range. UI thread only.

#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

class QAccessibleInterface;
class QLabel;
class QLineEdit;
class QWidget;

namespace quillmont::gui {

// What an item read as one says, from the labels that show it: a child of the item, which a
// screen reader then reads in their place.
class OneItemSource final : public QObject {
public:
    OneItemSource(QWidget* item, QLabel* caption, const std::vector<QLabel*>& values);

    // The item held by a source, or null.
    static const OneItemSource* of(const QWidget* item);
    QString name() const;
    // The values' texts that are not empty, joined by ", ".
    QString value() const;

private:
    QPointer<QLabel> caption_;
    std::vector<QPointer<QLabel>> values_;
};

// The text of `edit` as a screen reader may have it: its text, its masking character for each
// character while it masks them, nothing when it shows none.
QString readable_entry_text(const QLineEdit& edit);

QAccessibleInterface* entry_interface(QLineEdit* edit);
// `item` holds a ReadAsOne child (see accessibility.hpp).
QAccessibleInterface* one_item_interface(QWidget* item);

}  // namespace quillmont::gui

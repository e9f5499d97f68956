#include "gui/widgets/fitted_label.hpp"

#include <string>
#include <vector>

#include <QChar>
#include <QFontMetrics>
#include <QString>

#include <gtest/gtest.h>

#include "gui/widgets/style.hpp"

namespace quillmont::gui {
namespace {

// A one-line label decides at once whether a text is cut (its tooltip says so before any
// painting), fits the lines only when asked, and decides again for a text it showed before
// and for another width.
TEST(FittedLabel, AOneLineLabelsTooltipFollowsEveryTextAtOnceAndItsLineIsTheTextOrItsCut) {
    const Style style;
    FittedLabel label(nullptr, ui_font(style, 10, true), ROLE_VALUE, 1);
    const QString short_text = QStringLiteral("Fan 52%");
    const QString long_text = QStringLiteral("Fan 52% at 4100 rpm, ramping towards the emergency speed");
    const QFontMetrics metrics(label.font());
    const int narrow = metrics.horizontalAdvance(short_text) + 4;
    const int wide = metrics.horizontalAdvance(long_text) + 4;
    struct Write {
        const char* why;
        QString text;
        int width;
        bool cut;
    };
    const std::vector<Write> writes{
        {"a short text fits", short_text, narrow, false},
        {"a long one is cut", long_text, narrow, true},
        {"the short one again", short_text, narrow, false},
        {"the long one again", long_text, narrow, true},
        {"the long one, given room", long_text, wide, false},
        {"and cut again once narrow", long_text, narrow, true},
        {"with runs of blanks, given room", QStringLiteral("Fan  52%"), narrow, false},
    };
    for (const Write& write : writes) {
        SCOPED_TRACE(write.why);
        label.resize(write.width, metrics.height() + 2);
        label.set_text(write.text);
        EXPECT_EQ(label.toolTip(), write.cut ? write.text : QString());
        EXPECT_EQ(label.elided(), write.cut);
        ASSERT_EQ(label.shown_lines().size(), 1u);
        const QString& line = label.shown_lines().front();
        if (write.cut) {
            EXPECT_TRUE(line.endsWith(QChar(0x2026))) << line.toStdString();
            EXPECT_LE(metrics.horizontalAdvance(line), write.width);
        } else {
            EXPECT_EQ(line, write.text.simplified());
        }
    }
}

}  // namespace
}  // namespace quillmont::gui

/*
 * Gives the GUI tests their hands and eyes: it drives real Qt widgets through the event loop and
 * reads back what they show. Saving a picture and waiting for a condition both run the loop
 * themselves, so the caller has to be on the GUI thread. Contrast is worked out purely from an
 * image's pixels, by counting colours and ranking those that differ from the commonest one.
 * Picking from a menu depends on order: the choice is queued before the click that opens the
 * drop-down.
 */
#include "gui_support.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "desktop/dashboard/dashboard_vars.hpp"
#include "desktop/shell/appearance.hpp"
#include "gui/widgets/option_menu.hpp"

namespace quillmont::test {

std::filesystem::path save_screenshot(QWidget& widget, const std::string& name) {
    const std::filesystem::path dir = QUILLMONT_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / (name + ".png");
    // Posted events, such as pending layout requests, are delivered first, so the picture shows
    // the state the test has just set.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (!widget.grab().save(QString::fromStdString(path.string()), "PNG"))
        throw std::runtime_error("cannot save screenshot " + path.string());
    return path;
}

bool process_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the wait below now and then, for a condition no event announces.
    QTimer wake;
    // WaitForMoreEvents blocks while the queue is empty, so without this timer an idle application
    // would never get back to the deadline check. The limit can therefore be overrun by about 20
    // ms, plus the time of a running handler.
    wake.start(20);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of zero, and one met in the last round still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

TextContrast text_contrast(const QImage& image, const QRect& area) {
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    // Clipping keeps pixel() within the image. An area wholly outside gives an empty rectangle,
    // the loops do not run, and the default result is returned.
    const QRect inside = area.intersected(pixels.rect());
    std::unordered_map<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[pixels.pixel(x, y) | 0xff000000u];
    TextContrast out;
    if (counts.empty()) return out;
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    out.background = QColor::fromRgb(most->first);
    auto rgb = [](QRgb c) { return Rgb{qRed(c), qGreen(c), qBlue(c)}; };
    const Rgb background = rgb(most->first);
    // Colours that stand out, strongest first.
    std::vector<std::pair<double, std::pair<QRgb, int>>> ink;
    for (const auto& [color, count] : counts) {
        const double ratio = desktop::contrast_ratio(rgb(color), background);
        if (ratio >= 1.25) {
            ink.push_back({ratio, {color, count}});
            out.text_pixels += count;
        }
    }
    if (ink.empty()) return out;
    std::sort(ink.begin(), ink.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // With 200 text pixels the tenth is 20: if the strongest colours cover 5, 10 and 30 pixels,
    // the running sum goes 5, 15, 45 and the third colour gives the ratio. Below ten pixels the
    // strongest colour wins.
    const int tenth = std::max(1, out.text_pixels / 10);
    int seen = 0;
    for (const auto& [ratio, entry] : ink) {
        seen += entry.second;
        if (seen >= tenth) {
            out.ratio = ratio;
            out.text = QColor::fromRgb(entry.first);
            break;
        }
    }
    return out;
}

std::vector<std::string> dashboard_texts(const desktop::DashboardVars& vars) {
    std::vector<std::string> out;
    for (const desktop::TextVar* var : vars.in_table_order()) out.push_back(var->get());
    return out;
}

void pick(gui::OptionMenu* menu, const QString& choice) {
    // Queued before the click, because a drop-down that runs its own event loop would hold up
    // anything written after it. With the menu as context, the call is dropped if the menu is
    // destroyed first.
    QTimer::singleShot(0, menu, [menu, choice] {
        QMenu* drop = menu->drop_down();
        for (QAction* action : drop->actions())
            if (action->text() == choice) {
                QTest::mouseClick(drop, Qt::LeftButton, {}, drop->actionGeometry(action).center());
                return;
            }
        // No entry has this text: closing the drop-down lets the pick end, with nothing chosen and
        // no error raised.
        drop->close();
    });
    QTest::mouseClick(menu, Qt::LeftButton);
}

bool NotificationShows::eventFilter(QObject* watched, QEvent* event) {
    // Window objects receive Show events too; only widgets are looked at.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(watched);
        if (reader != nullptr && reader->role() == QAccessible::Notification)
            texts.push_back(reader->text(QAccessible::Name).toStdString());
    }
    // Returning false lets the event go on to its receiver, so watching changes nothing.
    return false;
}

}  // namespace quillmont::test

/*
 * Loads the logo file into scaled frames with one delay each and plays them in a small widget, or
 * draws initials when no usable file is found. Loading happens once, in the constructor, before
 * the first tick. Each tick picks the frame to show, requests a repaint and schedules the next
 * tick; painting only reads that choice. The pending tick's id tells whether the animation runs,
 * and showing or hiding the widget starts or stops it.
 */
#include "gui/shell/orvix_logo_badge.hpp"

#include <string>
#include <system_error>
#include <utility>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>

#include "desktop/shell/failure_log.hpp"
#include "foundation/config.hpp"
#include "gui/shell/lanczos_resize.hpp"
#include "gui/widgets/style.hpp"

namespace quillmont::gui {

namespace {

std::optional<std::filesystem::path> first_existing(const std::vector<std::filesystem::path>& candidates) {
    for (const std::filesystem::path& path : candidates) {
        // The overload with an error code does not throw on a path that cannot be examined; the
        // search moves on to the next candidate.
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

// The delay each frame states for itself; none for a GIF that is not whole.
std::optional<std::vector<std::optional<std::int64_t>>> stated_delays(const QByteArray& bytes,
                                                                      const QByteArray& format) {
    // An empty list and no list differ: empty means the format states no delays and loading goes
    // on, none makes the loader give up.
    if (format != "gif") return std::vector<std::optional<std::int64_t>>{};
    return desktop::gif_frame_delays(
        std::span(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
}

}  // namespace

// Order matters, since the loader takes the first path that is a regular file.
std::vector<std::filesystem::path> default_logo_candidates() {
    std::vector<std::filesystem::path> out;
    for (std::string_view relative : desktop::LOGO_CANDIDATES) out.push_back(resource_path(std::string(relative)));
    return out;
}

// All or nothing: the result holds equally many frames and delays, or neither. Only the first
// existing candidate is tried, so a file that fails to decode does not lead on to the next one.
LogoFrames load_logo_frames(const std::vector<std::filesystem::path>& candidates, int size) {
    const std::optional<std::filesystem::path> path = first_existing(candidates);
    if (!path) return {};
    QByteArray bytes;
    {
        // Open only while reading.
        QFile file(QString::fromStdString(path->string()));
        if (!file.open(QIODevice::ReadOnly)) return {};
        bytes = file.readAll();
    }
    // The buffer reads `bytes` in place and the reader reads the buffer, so both must be declared
    // after what they use and be destroyed before it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    if (format.isEmpty()) return {};
    const auto delays = stated_delays(bytes, format);
    if (!delays) return {};
    // A GIF lists its images itself; other formats say how many they hold.
    const std::size_t expected =
        format == "gif" ? delays->size() : static_cast<std::size_t>(std::max(1, reader.imageCount()));

    LogoFrames out;
    // A GIF with 4 stated delays must yield 4 images; if the third fails, the two already
    // converted are dropped as well. For other formats a count of 0 or below becomes 1, so one
    // read is still tried.
    for (std::size_t index = 0; index < expected; ++index) {
        QImage frame;
        if (!reader.read(&frame) || frame.isNull()) return {};
        // Premultiplied alpha keeps the colour of transparent pixels from bleeding into the edges
        // when neighbours are blended.
        out.frames.push_back(lanczos_resize(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied), size, size));
        // For a non-GIF the list is empty, so 0 < 0 fails and logo_frame_delay gets no stated
        // value.
        const std::optional<std::int64_t> stated = index < delays->size() ? (*delays)[index] : std::nullopt;
        out.delays.push_back(desktop::logo_frame_delay(stated));
    }
    if (out.frames.empty()) return {};
    return out;
}

OrvixLogoBadge::OrvixLogoBadge(QWidget* master, const desktop::Palette& palette, int size,
                               std::shared_ptr<desktop::Scheduler> scheduler,
                               const std::vector<std::filesystem::path>& candidates)
    : QWidget(master), palette_(palette), size_(size), canvas_size_(size), scheduler_(std::move(scheduler)) {
    setObjectName("logo_badge");
    setFixedSize(canvas_size_, canvas_size_);
    // Qt then skips erasing the background, so paintEvent has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    _load_logo(candidates);
    start();
}

// The scheduled tick captures `this`, so it must be cancelled before the widget goes.
OrvixLogoBadge::~OrvixLogoBadge() { stop(); }

void OrvixLogoBadge::_load_logo(const std::vector<std::filesystem::path>& candidates) {
    LogoFrames loaded = load_logo_frames(candidates, size_);
    logo_frames_ = std::move(loaded.frames);
    frame_delays_ = std::move(loaded.delays);
}

// Does nothing while a tick is pending; a second chain of ticks would speed the animation up. The
// constructor has already started one, so the first showEvent normally changes nothing.
void OrvixLogoBadge::start() {
    if (!after_id_) _draw_badge();
}

// Keeps frame_index_, so a later start goes on with the next frame instead of the first.
void OrvixLogoBadge::stop() {
    if (!after_id_) return;
    scheduler_->cancel(*after_id_);
    after_id_.reset();
}

// Clears the id first, as the tick that brought us here is spent. With 3 frames and frame_index_
// at 2, frame 2 is shown for its own delay and the index wraps to 0. Without frames it keeps
// ticking at the idle rate and repaints nothing.
void OrvixLogoBadge::_draw_badge() {
    after_id_.reset();
    int delay = desktop::LOGO_IDLE_TICK_MS;
    if (!logo_frames_.empty()) {
        shown_ = frame_index_;
        delay = frame_delays_[frame_index_];
        frame_index_ = (frame_index_ + 1) % logo_frames_.size();
        update();
    }
    after_id_ = scheduler_->after(delay, [this] { _draw_badge(); });
}

// No value tells paintEvent to draw the initials. It returns shown_, because frame_index_ already
// points at the frame after it.
std::optional<std::size_t> OrvixLogoBadge::shown_frame() const {
    if (logo_frames_.empty()) return std::nullopt;
    return shown_;
}

QColor OrvixLogoBadge::initials_color() const { return qt_color(palette_.text); }

QColor OrvixLogoBadge::background_color() const { return qt_color(palette_.header); }

QFont OrvixLogoBadge::initials_font() const {
    // A plain canvas's text is sized in points, not in themed units.
    QFont font(QString::fromLatin1(UI_FONT_FAMILY));
    // The system's general font stands second, for machines that lack the first family.
    font.setFamilies(
        {QString::fromLatin1(UI_FONT_FAMILY), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setPointSize(desktop::logo_initials_points(size_));
    font.setBold(true);
    return font;
}

void OrvixLogoBadge::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    start();
}

void OrvixLogoBadge::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stop();
}

void OrvixLogoBadge::paintEvent(QPaintEvent* /*event*/) {
    try {
        QPainter painter(this);
        painter.fillRect(rect(), background_color());
        const int centre = canvas_size_ / 2;
        if (const std::optional<std::size_t> frame = shown_frame()) {
            const QImage& image = logo_frames_[*frame];
            // Halves are integer divisions on both sides, so an image as large as the canvas lands
            // at 0 even for odd sizes: 45 gives 22 - 22.
            painter.drawImage(QPoint(centre - image.width() / 2, centre - image.height() / 2), image);
            return;
        }
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setPen(initials_color());
        painter.setFont(initials_font());
        // The box is twice the canvas and shares its centre: a canvas of 40 gives a box from -20
        // to 60. Text wider than the badge thus stays centred and is cut evenly at the edges.
        painter.drawText(QRect(centre - canvas_size_, centre - canvas_size_, 2 * canvas_size_, 2 * canvas_size_),
                         Qt::AlignCenter,
                         QString::fromLatin1(desktop::LOGO_INITIALS.data(),
                                             static_cast<qsizetype>(desktop::LOGO_INITIALS.size())));
    } catch (...) {
        // Exceptions end here, because Qt does not support letting them pass through its event
        // delivery.
        desktop::log_current_failure("logo painting");
    }
}

}  // namespace quillmont::gui

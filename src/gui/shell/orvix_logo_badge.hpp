#pragma once
// The square logo at the left of the window header. It plays the logo found among the
// candidate files, each frame for its own display time and looping for ever, or shows the
// initials "QM" when no candidate exists or the file does not decode. Frames are decoded
// and resized (Lanczos-3) once, at construction; a tick only changes the shown frame and
// arms the next one through the window's scheduler. Showing the badge starts the ticks,
// hiding it stops them, and so does its end. The canvas is `size` pixels, not scaled.
// UI thread only.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QFont>
#include <QImage>
#include <QWidget>

#include "desktop/shell/appearance.hpp"
#include "desktop/shell/logo_frames.hpp"
#include "desktop/shell/scheduler.hpp"

namespace quillmont::gui {

struct LogoFrames {
    std::vector<QImage> frames;  // size x size, premultiplied ARGB, in file order
    std::vector<int> delays;     // milliseconds on screen, one per frame
};

// The resource folder's logo candidates, in the order they are tried.
std::vector<std::filesystem::path> default_logo_candidates();
// Decodes the first candidate that exists. No frames when none exists, or when that file
// does not decode whole (a frame that fails, a GIF cut short).
LogoFrames load_logo_frames(const std::vector<std::filesystem::path>& candidates, int size);

class OrvixLogoBadge final : public QWidget {
    Q_OBJECT
public:
    // Starts ticking at once, before it is first shown.
    OrvixLogoBadge(QWidget* master, const desktop::Palette& palette, int size,
                   std::shared_ptr<desktop::Scheduler> scheduler,
                   const std::vector<std::filesystem::path>& candidates = default_logo_candidates());
    ~OrvixLogoBadge() override;
    OrvixLogoBadge(const OrvixLogoBadge&) = delete;
    OrvixLogoBadge& operator=(const OrvixLogoBadge&) = delete;

    // Runs a tick now unless one is pending: at most one is ever pending.
    void start();
    // Cancels the pending tick; the next start goes on with the frame after the last shown.
    void stop();

    int badge_size() const { return size_; }
    int canvas_size() const { return canvas_size_; }
    bool running() const { return after_id_.has_value(); }
    const std::vector<QImage>& logo_frames() const { return logo_frames_; }
    const std::vector<int>& frame_delays() const { return frame_delays_; }
    std::size_t frame_index() const { return frame_index_; }
    // The frame on the canvas; none while it shows the initials.
    std::optional<std::size_t> shown_frame() const;
    QColor initials_color() const;
    QFont initials_font() const;
    QColor background_color() const;

    QSize sizeHint() const override { return {canvas_size_, canvas_size_}; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _load_logo(const std::vector<std::filesystem::path>& candidates);
    // One tick: shows the next frame and arms the tick after its delay.
    void _draw_badge();

    const desktop::Palette& palette_;
    int size_;
    int canvas_size_;
    std::shared_ptr<desktop::Scheduler> scheduler_;
    std::optional<desktop::TimerId> after_id_;
    std::vector<QImage> logo_frames_;
    std::vector<int> frame_delays_;
    std::size_t frame_index_ = 0;
    std::size_t shown_ = 0;  // the logo item's frame, while there are frames
};

}  // namespace quillmont::gui

/*
 * Splits one shared-memory grab into requests for bands of rows and collects their replies in
 * order, on demand. start() sends the batch; awaitRows() and finish() both go through
 * collectUntil(), which advances collected_ and arrivedRows_ under the mutex, so a thread that
 * needs rows waits while another collects. The segment must not be reused or unmapped until
 * finish() returns.
 */
#include "Companion/X11/StripedGrab.h"

#include "Companion/X11/Xcb.h"

#include <algorithm>

namespace companion {

StripedGrab::StripedGrab(xcb_connection_t* connection, ServerWatchdog* watchdog)
    : connection_(connection), watchdog_(watchdog) {}

StripedGrab::~StripedGrab() { finish(); }

void StripedGrab::start(xcb_drawable_t drawable, const Rect& area, std::size_t stride, xcb_shm_seg_t segment,
                        std::uint32_t rowsPerStripe) {
  finish();
  const std::lock_guard lock(mutex_);
  stripes_.clear();
  collected_ = 0;
  arrivedRows_ = 0;
  failed_ = false;
  if (watchdog_ != nullptr) waiting_.emplace(*watchdog_);
  rowsPerStripe = std::max<std::uint32_t>(1, rowsPerStripe);
  xcb_grab_server(connection_);
  for (std::uint32_t top = 0; top < area.height; top += rowsPerStripe) {
    const std::uint32_t rows = std::min(rowsPerStripe, area.height - top);
    // Each stripe lands at stride * top: with 403 rows of 10,400 bytes, the second starts at byte
    // 4,191,200.
    const xcb_shm_get_image_cookie_t cookie = xcb_shm_get_image(
        connection_, drawable, static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y + top),
        static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
        segment, static_cast<std::uint32_t>(stride * top));
    stripes_.push_back({cookie, top + rows, stride * rows});
  }
  xcb_ungrab_server(connection_);
  // XCB only buffers requests; flushing lets the server start copying before anyone waits.
  xcb_flush(connection_);
}

bool StripedGrab::awaitRows(std::uint32_t rows) {
  const std::lock_guard lock(mutex_);
  return collectUntil(rows);
}

bool StripedGrab::finish() {
  const std::lock_guard lock(mutex_);
  collectUntil(stripes_.empty() ? 0 : stripes_.back().endRow);
  return !failed_;
}

bool StripedGrab::collectUntil(std::uint32_t rows) {
  // After a failure the rest are still collected, so that no reply is left
  // in the connection's queue.
  while (collected_ < stripes_.size() && (arrivedRows_ < rows || failed_)) {
    const Stripe& stripe = stripes_[collected_++];
    const auto image = xcb::reply(connection_, xcb_shm_get_image_reply, stripe.cookie);
    if (!image || image->size < stripe.bytes) {
      // A failure is final for this grab: arrivedRows_ no longer moves, and even rows that came
      // are reported as not arrived.
      failed_ = true;
    } else if (!failed_) {
      arrivedRows_ = stripe.endRow;
    }
  }
  if (collected_ == stripes_.size()) waiting_.reset();
  return !failed_ && arrivedRows_ >= rows;
}

}  // namespace companion

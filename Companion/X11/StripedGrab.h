#pragma once
// A large MIT-SHM grab asked for in horizontal stripes, each into its place
// in the shared segment, so that the image can be encoded while the server
// is still copying the rows below. All requests go out in one batch, inside
// a server grab, so that the stripes show one moment as a single request
// would; the replies are collected in order by whichever thread first needs
// the rows of a stripe.

#include "Companion/Desktop/Geometry.h"
#include "Companion/Desktop/Image.h"
#include "Companion/X11/ServerWatchdog.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace companion {

class StripedGrab final : public RowArrival {
 public:
  // `watchdog`, when given, bounds the wait for the replies as for any other.
  StripedGrab(xcb_connection_t* connection, ServerWatchdog* watchdog);
  ~StripedGrab();
  StripedGrab(const StripedGrab&) = delete;
  StripedGrab& operator=(const StripedGrab&) = delete;

  // Asks for `area` of `drawable`, rows `stride` bytes apart from the start
  // of `segment`, in stripes of `rowsPerStripe` rows. Collects what an
  // earlier grab left outstanding first.
  void start(xcb_drawable_t drawable, const Rect& area, std::size_t stride, xcb_shm_seg_t segment,
             std::uint32_t rowsPerStripe);

  bool awaitRows(std::uint32_t rows) override;

  // Collects every reply still outstanding; true when every stripe arrived
  // whole (also when no grab was started).
  bool finish();

 private:
  struct Stripe {
    xcb_shm_get_image_cookie_t cookie;
    std::uint32_t endRow;  // rows from the top once it is in
    std::size_t bytes;
  };

  bool collectUntil(std::uint32_t rows);  // under mutex_

  xcb_connection_t* connection_;
  ServerWatchdog* watchdog_;
  std::mutex mutex_;
  std::vector<Stripe> stripes_;
  std::size_t collected_ = 0;  // stripes whose replies are in
  std::uint32_t arrivedRows_ = 0;
  bool failed_ = false;
  std::optional<ServerWatchdog::Guard> waiting_;  // while replies are outstanding
};

}  // namespace companion

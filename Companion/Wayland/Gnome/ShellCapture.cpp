/*
 * Has GNOME Shell write a picture into a memory file and turns it into a Frame.
 * captureThroughShell makes the file and passes its descriptor along with the call; the reply
 * brings only width, height and stride, so the pixels have to be read from the file once the reply
 * is in. readPixels holds those three numbers against the file's real size before it maps
 * anything, then converts the rows from RGBX to BGRX.
 */
#include "Companion/Wayland/Gnome/ShellCapture.h"

#include "Companion/Bus/BusCall.h"
#include "Companion/Wayland/Gnome/ShellWindows.h"
#include "Platform/FileDescriptor.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace companion::gnome {
namespace {

// More than any screen has, and a bound on what a bogus reply can make us read.
constexpr std::int32_t maxSide = 32768;

// A read-only view of the memory file the shell wrote into.
class MappedFile {
 public:
  MappedFile(int fd, std::size_t size) : size_(size) {
    // mmap reports failure as MAP_FAILED, which is not null; it becomes nullptr here, the one
    // value that readPixels and the destructor test for.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    data_ = mapped == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(mapped);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const std::uint8_t* data() const { return data_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_;
};

std::string errorName(const char* which) { return std::string(extensionInterface) + ".Error." + which; }

platform::Result<> readPixels(int fd, sd_bus_message* reply, Frame& into) {
  std::int32_t width = 0, height = 0, stride = 0;
  // The side limits are tested before the stride: with width at most 32768, width * 4 is at most
  // 131072 and cannot overflow. A stride that passes is positive too, so the casts to std::size_t
  // below keep its value.
  if (sd_bus_message_read(reply, "iii", &width, &height, &stride) < 0 || width <= 0 || height <= 0 || width > maxSide ||
      height > maxSide || stride < width * 4) {
    return platform::failure("GNOME Shell's capture came in a form the companion does not understand");
  }
  // The last row may stop at the image's edge.
  const std::size_t needed = std::size_t(stride) * std::size_t(height - 1) + std::size_t(width) * 4;
  struct stat status {};
  // Reading a mapping beyond the end of its file raises SIGBUS rather than an error, so a short
  // file has to be refused before it is mapped.
  if (::fstat(fd, &status) != 0 || std::size_t(status.st_size) < needed) {
    return platform::failure("GNOME Shell's capture holds fewer pixels than it announced");
  }
  const MappedFile mapped(fd, std::size_t(status.st_size));  // read whole: its pages mapped at once
  if (mapped.data() == nullptr) {
    return platform::failure(std::string("cannot read GNOME Shell's capture: ") + std::strerror(errno));
  }
  const Rect whole{0, 0, std::uint32_t(width), std::uint32_t(height)};
  toBgrx(into, mapped.data(), std::size_t(stride), PixelOrder::rgbx, whole);
  return {};
}

}  // namespace

platform::Result<bool> captureThroughShell(platform::SessionBus& bus, std::optional<std::uint64_t> window,
                                           Frame& pixels, platform::Deadline deadline) {
  const platform::FileDescriptor file(::memfd_create("shotlux-shell-capture", MFD_CLOEXEC));
  if (file.get() < 0) return platform::failure(std::string("cannot make a memory file: ") + std::strerror(errno));
  const BusMessage call = newMethodCall(bus.get(), shellBusName, extensionObjectPath, extensionInterface,
                                        window ? "CaptureWindow" : "CaptureScreen");
  // The window id goes in ahead of the descriptor, and only for CaptureWindow. sd-bus sends a
  // duplicate of the descriptor, so `file` stays open here and refers to the same memory.
  if (!call || (window && sd_bus_message_append(call.get(), "t", *window) < 0) ||
      sd_bus_message_append(call.get(), "h", file.get()) < 0) {
    return platform::failure("cannot build the capture request for GNOME Shell");
  }
  const BusReply reply = callUntil(bus.get(), call.get(), deadline);
  if (!reply.ok()) {
    if (meansNoExtension(reply.errorName)) return false;
    if (reply.errorName == errorName("NoWindow")) return platform::failure("the window is no longer on screen");
    return platform::failure("GNOME Shell could not take the capture: " + reply.why());
  }
  TRY(readPixels(file.get(), reply.message.get(), pixels));
  return true;
}

}  // namespace companion::gnome

// A stand-in for Hyprland's Wayland side in tests: a Wayland server that
// offers wl_shm, one wl_output, wlr-screencopy of that output and
// hyprland_toplevel_export_manager_v1, and exports the windows named on the
// command line, each filled with its colour but for its top four rows, which
// are white (so that a test sees which way up it came). The output, of the
// size and colour `screen:` names, shows the same way. With --ext it offers
// the standard capture protocols of newer Hyprlands too: the toplevel list
// (the windows given an id=), their capture sources and the output's, and
// ext-image-copy-capture.
//
//   fake_toplevel_export SOCKET [--ext] [screen:WIDTH:HEIGHT:RRGGBB] HANDLE:WIDTH:HEIGHT:RRGGBB[:OPTION]...
//
// Options of a window: "flipped" stores it bottom row first and says so (the
// y_invert flag, or the flipped-180 transform); "id=IDENTIFIER" lists it as
// the ext toplevel of that identifier; "changes=N" changes its size under
// each of an ext session's first N frames, which then fail for their buffer
// (the first constraints are N pixels wider than the window, each change one
// less); "refuses" fails every ext frame for its buffer, with no new
// constraints. An unknown handle's export fails. The socket is made in
// XDG_RUNTIME_DIR; prints "ready" once it accepts clients, then a line for
// each image it copies ("export 0x101", "ext 0x101", "screencopy screen",
// "ext screen") and for each ext session that ends ("ended ext 0x101"), and
// runs until standard input closes.

#include "ext-foreign-toplevel-list-v1-server-protocol.h"
#include "ext-image-capture-source-v1-server-protocol.h"
#include "ext-image-copy-capture-v1-server-protocol.h"
#include "hyprland-toplevel-export-v1-server-protocol.h"
#include "wlr-screencopy-unstable-v1-server-protocol.h"

#include <unistd.h>
#include <wayland-server.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr std::uint32_t white = 0xffffff;
// A window of four rows or fewer comes out white all over, and its colour never shows.
constexpr std::uint32_t bandRows = 4;

// One window, or the screen. Wayland resources keep plain pointers to these, so an entry must not
// move or go away while the server runs.
struct Toplevel {
  std::uint32_t width = 0, height = 0, colour = 0;
  bool flipped = false;
  std::string name;        // as the command line gave its handle, for the log
  std::string identifier;  // its ext toplevel's; not listed there when empty
  // Each new ext session starts from its own copy of this count, so the changes begin afresh with
  // every session.
  std::uint32_t changes = 0;
  bool refuses = false;
};

// Keyed by the signed type in which the export request carries its handle. Map nodes keep their
// addresses, which the resources pointing at them rely on.
std::map<std::int32_t, Toplevel> toplevels;
// Stands until a screen: argument replaces it: 64 by 48, black under the white band.
Toplevel screen = [] {
  Toplevel black;
  black.width = 64;
  black.height = 48;
  black.name = "screen";
  return black;
}();

// One line for each image copied, for the test to see which way it went.
void served(const char* how, const Toplevel& toplevel) {
  std::printf("%s %s\n", how, toplevel.name.c_str());
  // Standard output is buffered when it goes to a pipe; without the flush a test waiting for the
  // line would not see it yet.
  std::fflush(stdout);
}

// Paints `toplevel` into `buffer`; false when the buffer does not fit it.
bool paint(const Toplevel& toplevel, wl_resource* buffer) {
  // wl_shm_buffer_get gives null for a buffer that is not shared memory, so such a buffer is
  // refused like a missing one.
  wl_shm_buffer* shm = buffer != nullptr ? wl_shm_buffer_get(buffer) : nullptr;
  // The size must match exactly; a larger buffer is refused too.
  if (shm == nullptr || static_cast<std::uint32_t>(wl_shm_buffer_get_width(shm)) != toplevel.width ||
      static_cast<std::uint32_t>(wl_shm_buffer_get_height(shm)) != toplevel.height) {
    return false;
  }
  const auto stride = static_cast<std::size_t>(wl_shm_buffer_get_stride(shm));
  // Between begin and end libwayland handles the bus error raised when the client's file is
  // shorter than its pool, which would otherwise kill the server.
  wl_shm_buffer_begin_access(shm);
  auto* data = static_cast<std::uint8_t*>(wl_shm_buffer_get_data(shm));
  for (std::uint32_t row = 0; row < toplevel.height; ++row) {
    // The row as a viewer counts it from the top. In a flipped window 48 rows high, stored row 47
    // is seen as row 0 and is white, while stored row 43 is seen as row 4 and has the colour; the
    // band thus fills stored rows 44 to 47.
    const std::uint32_t seen = toplevel.flipped ? toplevel.height - 1 - row : row;
    // The stride counts bytes, so the offset is added to the byte pointer before the cast to
    // pixels.
    auto* pixels = reinterpret_cast<std::uint32_t*>(data + row * stride);
    for (std::uint32_t x = 0; x < toplevel.width; ++x) pixels[x] = seen < bandRows ? white : toplevel.colour;
  }
  wl_shm_buffer_end_access(shm);
  return true;
}

// Answers within the request itself, without waiting for damage, so the last argument is ignored.
void copyFrame(wl_client*, wl_resource* frame, wl_resource* buffer, std::int32_t) {
  const auto* toplevel = static_cast<const Toplevel*>(wl_resource_get_user_data(frame));
  if (!paint(*toplevel, buffer)) {
    hyprland_toplevel_export_frame_v1_send_failed(frame);
    return;
  }
  // Sent before ready, since a client may stop listening once ready arrives; a window stored
  // upright sends 0.
  hyprland_toplevel_export_frame_v1_send_flags(
      frame, toplevel->flipped ? HYPRLAND_TOPLEVEL_EXPORT_FRAME_V1_FLAGS_Y_INVERT : 0);
  // Printed ahead of the ready event, so the line is already out when the client learns that its
  // image is complete.
  served("export", *toplevel);
  hyprland_toplevel_export_frame_v1_send_ready(frame, 0, 0, 0);
}

void destroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

// The entries stand in the order of the protocol's requests, which is how libwayland finds the
// handler for each.
const struct hyprland_toplevel_export_frame_v1_interface frameImplementation = {copyFrame, destroyResource};

void captureToplevel(wl_client* client, wl_resource* manager, std::uint32_t id, std::int32_t, std::int32_t handle) {
  wl_resource* frame =
      wl_resource_create(client, &hyprland_toplevel_export_frame_v1_interface, wl_resource_get_version(manager), id);
  const auto found = toplevels.find(handle);
  // An unknown handle still gets an implementation, because the client will send destroy for the
  // failed frame and that request needs a handler.
  wl_resource_set_implementation(frame, &frameImplementation, found != toplevels.end() ? &found->second : nullptr,
                                 nullptr);
  if (found == toplevels.end()) {
    hyprland_toplevel_export_frame_v1_send_failed(frame);
    return;
  }
  const Toplevel& toplevel = found->second;
  // One format is offered, at four bytes a pixel with no padding: a window 100 wide has a stride
  // of 400.
  hyprland_toplevel_export_frame_v1_send_buffer(frame, WL_SHM_FORMAT_XRGB8888, toplevel.width, toplevel.height,
                                                toplevel.width * 4);
  // Closes the list of offers; a client that waits for the end of them would otherwise run into
  // its deadline.
  hyprland_toplevel_export_frame_v1_send_buffer_done(frame);
}

const struct hyprland_toplevel_export_manager_v1_interface managerImplementation = {captureToplevel, destroyResource};

void bindManager(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* manager =
      wl_resource_create(client, &hyprland_toplevel_export_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(manager, &managerImplementation, nullptr, nullptr);
}

// Needs no user data on the frame, as there is a single screen to paint.
void copyScreen(wl_client*, wl_resource* frame, wl_resource* buffer) {
  if (!paint(screen, buffer)) {
    zwlr_screencopy_frame_v1_send_failed(frame);
    return;
  }
  zwlr_screencopy_frame_v1_send_flags(frame, 0);
  served("screencopy", screen);
  zwlr_screencopy_frame_v1_send_ready(frame, 0, 0, 0);
}

// Does not wait for a change on the screen, which never changes: waiting would leave the client
// without an answer.
void copyScreenWithDamage(wl_client* client, wl_resource* frame, wl_resource* buffer) {
  copyScreen(client, frame, buffer);
}

const struct zwlr_screencopy_frame_v1_interface screencopyFrameImplementation = {copyScreen, destroyResource,
                                                                                 copyScreenWithDamage};

// The output argument is ignored because only one output is offered.
void captureOutput(wl_client* client, wl_resource* manager, std::uint32_t id, std::int32_t, wl_resource*) {
  wl_resource* frame =
      wl_resource_create(client, &zwlr_screencopy_frame_v1_interface, wl_resource_get_version(manager), id);
  wl_resource_set_implementation(frame, &screencopyFrameImplementation, nullptr, nullptr);
  zwlr_screencopy_frame_v1_send_buffer(frame, WL_SHM_FORMAT_XRGB8888, screen.width, screen.height, screen.width * 4);
  // A client bound to an older version does not know this event and must not be sent it; for that
  // client the buffer event alone is the offer.
  if (wl_resource_get_version(frame) >= ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) {
    zwlr_screencopy_frame_v1_send_buffer_done(frame);
  }
}

void captureOutputRegion(wl_client* client, wl_resource* manager, std::uint32_t id, std::int32_t cursor,
                         wl_resource* output, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  captureOutput(client, manager, id, cursor, output);  // the tests ask for whole outputs only
}

const struct zwlr_screencopy_manager_v1_interface screencopyImplementation = {captureOutput, captureOutputRegion,
                                                                              destroyResource};

void bindScreencopy(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* manager =
      wl_resource_create(client, &zwlr_screencopy_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(manager, &screencopyImplementation, nullptr, nullptr);
}

void releaseOutput(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct wl_output_interface outputImplementation = {releaseOutput};

// Describes the output as soon as a client binds it. The mode carries the screen's size and a
// refresh rate in millihertz, so 60000 is 60 Hz.
void bindOutput(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* output = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(output, &outputImplementation, nullptr, nullptr);
  wl_output_send_geometry(output, 0, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "shotlux", "stand-in",
                          WL_OUTPUT_TRANSFORM_NORMAL);
  wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT, static_cast<std::int32_t>(screen.width),
                      static_cast<std::int32_t>(screen.height), 60000);
  // The name and done events came with later versions of wl_output, hence the checks; done goes
  // last because it tells the client that the description is complete.
  if (version >= WL_OUTPUT_NAME_SINCE_VERSION) wl_output_send_name(output, "FAKE-1");
  if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(output);
}

// The standard protocols. A handle's and a source's data is the toplevel
// (or the screen) they stand for; a session's and a frame's their own state.

template <class T>
T& dataOf(wl_resource* resource) {
  return *static_cast<T*>(wl_resource_get_user_data(resource));
}
// Has the signature of a resource destructor, so libwayland calls it both when the client destroys
// the object and when the client disconnects. T must be the very type that was allocated for the
// resource.
template <class T>
void deleteData(wl_resource* resource) {
  delete static_cast<T*>(wl_resource_get_user_data(resource));
}

const struct ext_foreign_toplevel_handle_v1_interface handleImplementation = {destroyResource};

void stopList(wl_client*, wl_resource* list) { ext_foreign_toplevel_list_v1_send_finished(list); }
const struct ext_foreign_toplevel_list_v1_interface listImplementation = {stopList, destroyResource};

// Sends the whole list once, at bind time; the windows are fixed by then, so no later additions or
// closings follow.
void bindList(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* list =
      wl_resource_create(client, &ext_foreign_toplevel_list_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(list, &listImplementation, nullptr, nullptr);
  for (auto& [handle, toplevel] : toplevels) {
    if (toplevel.identifier.empty()) continue;
    // Id 0 makes libwayland pick an id from the server's range, as no client request named this
    // object.
    wl_resource* entry =
        wl_resource_create(client, &ext_foreign_toplevel_handle_v1_interface, static_cast<int>(version), 0);
    // The entry points at the map's own Toplevel, not a copy, and toplevelSource later hands that
    // pointer on to the capture source.
    wl_resource_set_implementation(entry, &handleImplementation, &toplevel, nullptr);
    // The toplevel event introduces the handle to the client, so it must precede the events sent
    // on the handle itself; done then closes its description.
    ext_foreign_toplevel_list_v1_send_toplevel(list, entry);
    ext_foreign_toplevel_handle_v1_send_identifier(entry, toplevel.identifier.c_str());
    ext_foreign_toplevel_handle_v1_send_title(entry, toplevel.name.c_str());
    ext_foreign_toplevel_handle_v1_send_app_id(entry, "stand-in");
    ext_foreign_toplevel_handle_v1_send_done(entry);
  }
}

const struct ext_image_capture_source_v1_interface sourceImplementation = {destroyResource};

// Windows and the screen both end up as a Toplevel pointer on the source, so sessions treat them
// alike.
void makeSource(wl_client* client, wl_resource* manager, std::uint32_t id, Toplevel* shown) {
  wl_resource* source =
      wl_resource_create(client, &ext_image_capture_source_v1_interface, wl_resource_get_version(manager), id);
  wl_resource_set_implementation(source, &sourceImplementation, shown, nullptr);
}

void toplevelSource(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource* handle) {
  makeSource(client, manager, id, &dataOf<Toplevel>(handle));
}
const struct ext_foreign_toplevel_image_capture_source_manager_v1_interface toplevelSourcesImplementation = {
    toplevelSource, destroyResource};

void outputSource(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
  makeSource(client, manager, id, &screen);
}
const struct ext_output_image_capture_source_manager_v1_interface outputSourcesImplementation = {outputSource,
                                                                                                 destroyResource};

// A global whose objects need no state of their own: its interface and implementation.
struct Plain {
  const wl_interface* interface;
  // Must be the request table that belongs to the interface above: the pointer is untyped, so the
  // compiler cannot catch a mismatch.
  const void* implementation;
};

// The data is the Plain that offerExt registered with the global, which lets one bind function
// serve several interfaces.
void bindPlain(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
  const auto* plain = static_cast<const Plain*>(data);
  wl_resource* resource = wl_resource_create(client, plain->interface, static_cast<int>(version), id);
  wl_resource_set_implementation(resource, plain->implementation, nullptr, nullptr);
}

// Owned jointly by the session's resource and its frames through a shared_ptr, so frames of one
// session count down the same changesLeft and the state lasts until the last holder is gone.
struct Session {
  wl_resource* resource;
  const Toplevel* source;
  std::uint32_t changesLeft;
  // The width now announced. With changes=2 a window 100 wide is announced as 102, then 101, then
  // 100, its real width, at which a copy can succeed.
  std::uint32_t width() const { return source->width + changesLeft; }
};

// Sends one complete round, ended by done. It goes out when the session starts and again after
// each change.
void sendConstraints(const Session& session) {
  ext_image_copy_capture_session_v1_send_buffer_size(session.resource, session.width(), session.source->height);
  ext_image_copy_capture_session_v1_send_shm_format(session.resource, WL_SHM_FORMAT_XRGB8888);
  ext_image_copy_capture_session_v1_send_done(session.resource);
}

struct ExtFrame {
  std::shared_ptr<Session> session;
  // Null until the client attaches a buffer; capturing without one makes paint return false, and
  // the frame fails.
  wl_resource* buffer = nullptr;
};

// Only remembers the buffer; nothing is drawn until the capture request.
void attachBuffer(wl_client*, wl_resource* frame, wl_resource* buffer) { dataOf<ExtFrame>(frame).buffer = buffer; }
// Damage can be ignored because paint rewrites the whole buffer each time.
void damageBuffer(wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}

void captureExtFrame(wl_client*, wl_resource* frame) {
  Session& session = *dataOf<ExtFrame>(frame).session;
  const Toplevel& source = *session.source;
  // Takes precedence over refusing and painting. The new constraints go out before the failure, so
  // a client that sees the frame fail has already been sent the size for its next try. With
  // changes=2 the first two frames fail and the third is painted.
  if (session.changesLeft > 0) {  // resized under the frame
    --session.changesLeft;
    sendConstraints(session);
    ext_image_copy_capture_frame_v1_send_failed(frame,
                                                EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_BUFFER_CONSTRAINTS);
    return;
  }
  // Here the failure comes with no new constraints, which lets a client tell a refusal from a
  // resize.
  if (source.refuses || !paint(source, dataOf<ExtFrame>(frame).buffer)) {
    ext_image_copy_capture_frame_v1_send_failed(frame,
                                                EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_BUFFER_CONSTRAINTS);
    return;
  }
  // The transform, damage and time describe the image and so precede ready, which ends the frame.
  ext_image_copy_capture_frame_v1_send_transform(
      frame, source.flipped ? WL_OUTPUT_TRANSFORM_FLIPPED_180 : WL_OUTPUT_TRANSFORM_NORMAL);
  ext_image_copy_capture_frame_v1_send_damage(frame, 0, 0, static_cast<std::int32_t>(source.width),
                                              static_cast<std::int32_t>(source.height));
  ext_image_copy_capture_frame_v1_send_presentation_time(frame, 0, 0, 0);
  served("ext", source);
  ext_image_copy_capture_frame_v1_send_ready(frame);
}

const struct ext_image_copy_capture_frame_v1_interface extFrameImplementation = {destroyResource, attachBuffer,
                                                                                 damageBuffer, captureExtFrame};

void createFrame(wl_client* client, wl_resource* session, std::uint32_t id) {
  wl_resource* frame =
      wl_resource_create(client, &ext_image_copy_capture_frame_v1_interface, wl_resource_get_version(session), id);
  // The frame gets its own copy of the shared_ptr, and deleteData releases it along with the
  // frame.
  wl_resource_set_implementation(frame, &extFrameImplementation,
                                 new ExtFrame{dataOf<std::shared_ptr<Session>>(session)}, deleteData<ExtFrame>);
}

const struct ext_image_copy_capture_session_v1_interface sessionImplementation = {createFrame, destroyResource};

// The compositor may stop capturing the source only once it hears of this.
void endSession(wl_resource* resource) {
  // The name is read through the session, so the line must be printed before the session's pointer
  // is deleted.
  served("ended ext", *(*static_cast<std::shared_ptr<Session>*>(wl_resource_get_user_data(resource)))->source);
  deleteData<std::shared_ptr<Session>>(resource);
}

void createSession(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource* source, std::uint32_t) {
  wl_resource* resource =
      wl_resource_create(client, &ext_image_copy_capture_session_v1_interface, wl_resource_get_version(manager), id);
  const Toplevel& shown = dataOf<Toplevel>(source);
  // A resource stores only a raw pointer, so the shared_ptr itself lives on the heap and
  // endSession deletes it.
  auto* session = new std::shared_ptr<Session>(new Session{resource, &shown, shown.changes});
  wl_resource_set_implementation(resource, &sessionImplementation, session, endSession);
  // Sent without being asked for, since a client needs the size and format before it can make a
  // buffer.
  sendConstraints(**session);
}

void createCursorSession(wl_client*, wl_resource* manager, std::uint32_t, wl_resource*, wl_resource*) {
  // A protocol error is fatal to the connection, so a client that asks for this is cut off rather
  // than left waiting.
  wl_resource_post_error(manager, 0, "the stand-in captures no cursor");
}

const struct ext_image_copy_capture_manager_v1_interface copyCaptureImplementation = {
    createSession, createCursorSession, destroyResource};

bool offerExt(wl_display* display) {
  // Static because the globals keep these addresses after the function returns, and bindPlain
  // reads them at every bind.
  static const Plain toplevelSources{&ext_foreign_toplevel_image_capture_source_manager_v1_interface,
                                     &toplevelSourcesImplementation};
  static const Plain outputSources{&ext_output_image_capture_source_manager_v1_interface, &outputSourcesImplementation};
  static const Plain copyCapture{&ext_image_copy_capture_manager_v1_interface, &copyCaptureImplementation};
  const auto offer = [&](const Plain& plain) {
    // wl_global_create takes a pointer to non-const data; bindPlain only reads it, so the cast
    // changes nothing.
    return wl_global_create(display, plain.interface, 1, const_cast<Plain*>(&plain), bindPlain) != nullptr;
  };
  return wl_global_create(display, &ext_foreign_toplevel_list_v1_interface, 1, nullptr, bindList) != nullptr &&
         offer(toplevelSources) && offer(outputSources) && offer(copyCapture);
}

int endOnClosedInput(int fd, std::uint32_t, void* display) {
  char ignored[64];
  // read gives 0 at the end of input and a negative value on error, and either stops the loop.
  // Anything actually typed is thrown away.
  if (read(fd, ignored, sizeof ignored) <= 0) wl_display_terminate(static_cast<wl_display*>(display));
  return 0;
}

// HANDLE:WIDTH:HEIGHT:RRGGBB[:OPTION]... into `toplevel`; the handle text.
std::string parse(const std::string& argument, Toplevel& toplevel) {
  std::stringstream fields(argument);
  std::string handle, width, height, colour, option;
  std::getline(fields, handle, ':');
  std::getline(fields, width, ':');
  std::getline(fields, height, ':');
  std::getline(fields, colour, ':');
  // A missing or non-numeric field makes std::stoul throw, which ends the program since nothing
  // catches it.
  toplevel.width = static_cast<std::uint32_t>(std::stoul(width));
  toplevel.height = static_cast<std::uint32_t>(std::stoul(height));
  toplevel.colour = static_cast<std::uint32_t>(std::stoul(colour, nullptr, 16));
  toplevel.name = handle;
  // Options may come in any order, and unknown ones are passed over. As the colon separates them,
  // an identifier cannot contain one.
  while (std::getline(fields, option, ':')) {
    if (option == "flipped") toplevel.flipped = true;
    if (option == "refuses") toplevel.refuses = true;
    // rfind from position 0 matches only at the start, so this tests for a prefix: "id=abc" gives
    // "abc".
    if (option.rfind("id=", 0) == 0) toplevel.identifier = option.substr(3);
    if (option.rfind("changes=", 0) == 0) toplevel.changes = static_cast<std::uint32_t>(std::stoul(option.substr(8)));
  }
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: fake_toplevel_export SOCKET [--ext] [screen:WIDTH:HEIGHT:RRGGBB] "
                 "HANDLE:WIDTH:HEIGHT:RRGGBB[:OPTION]...\n");
    return 2;
  }
  bool ext = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--ext") {
      ext = true;
      continue;
    }
    Toplevel toplevel;
    const std::string handle = parse(argv[i], toplevel);
    if (handle == "screen") {
      screen = toplevel;
    } else {
      // Base 0 takes the number as written, so 0x101 and 257 name the same window. The cast keeps
      // the low 32 bits and may turn negative, just as the handle in a request does. A repeated
      // handle replaces the earlier window.
      toplevels[static_cast<std::int32_t>(std::stoul(handle, nullptr, 0))] = toplevel;
    }
  }
  wl_display* display = wl_display_create();
  // Runs after the arguments are parsed, as the bind functions read the screen and the windows.
  // The number given with each global is the highest version a client may bind. The first step to
  // fail skips the rest.
  if (display == nullptr || wl_display_add_socket(display, argv[1]) != 0 || wl_display_init_shm(display) != 0 ||
      wl_global_create(display, &hyprland_toplevel_export_manager_v1_interface, 1, nullptr, bindManager) == nullptr ||
      wl_global_create(display, &wl_output_interface, 4, nullptr, bindOutput) == nullptr ||
      wl_global_create(display, &zwlr_screencopy_manager_v1_interface, 3, nullptr, bindScreencopy) == nullptr ||
      (ext && !offerExt(display))) {
    std::fprintf(stderr, "fake_toplevel_export: cannot serve %s\n", argv[1]);
    return 1;
  }
  // Ties the server's life to the test's: when the test closes the pipe or dies, the input ends
  // and so does the loop.
  wl_event_loop_add_fd(wl_display_get_event_loop(display), STDIN_FILENO, WL_EVENT_READABLE, endOnClosedInput, display);
  // Comes after the socket and the globals exist, so a client may connect at once; it waits in the
  // socket's queue until the loop starts.
  std::printf("ready\n");
  std::fflush(stdout);
  wl_display_run(display);
  // wl_display_destroy does not destroy clients, so they go first. This also runs the resource
  // destructors, so sessions still open print their "ended ext" line here.
  wl_display_destroy_clients(display);
  wl_display_destroy(display);
  return 0;
}

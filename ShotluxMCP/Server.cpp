/*
 * Parses each line into a message and answers it through writeLine, either at once on the caller's
 * thread or, for a tool call, from a thread started for that call. version_ doubles as the mark
 * that initialize has succeeded, and the tool methods are refused until it is set. calls_ has no
 * lock, so handle and shutdown must not run at the same time; a worker touches only its own Call
 * and the locked output. Finished calls stay in the list until the next line is handled or the
 * session shuts down.
 */
#include "ShotluxMCP/Server.h"

#include "ShotluxMCP/Tools.h"

#include <sys/eventfd.h>

#include <algorithm>

namespace shotlux::mcp {
namespace {

constexpr std::string_view instructions =
    "shotlux captures the user's screen and windows. Call list_windows to see what is open, then capture with a "
    "window_id (or app, or screen: true); pass max_edge (for instance 1280) to get a smaller image.";

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

Server::Server(Services services) : services_(std::move(services)) {}

Server::~Server() { shutdown(); }

void Server::writeRaw(const std::string& line) {
  // Workers and the handling thread both write, and the lock keeps their lines from mixing.
  const std::lock_guard lock(output_);
  services_.writeLine(line);
}

void Server::write(const Json& reply) { writeRaw(serialized(reply)); }

void Server::handle(const Line& line) {
  // Finished calls leave the list before the line is looked at, so they no longer count towards
  // maxCallsInFlight in start.
  reap();
  if (line.tooLong) {
    // The id went with the dropped text, so the reply carries a null one.
    write(errorReply(nullptr, rpc::invalidRequest,
                     "invalid request: the message is longer than " + std::to_string(maxMessageBytes >> 20) + " MiB"));
    return;
  }
  Message message = parseMessage(line.text);
  if (auto* request = std::get_if<Request>(&message)) {
    handleRequest(*request);
  } else if (auto* notification = std::get_if<Notification>(&message)) {
    handleNotification(*notification);
  } else if (auto* error = std::get_if<Json>(&message)) {
    write(*error);
  }
}

void Server::handleRequest(const Request& request) {
  // Tested ahead of version_, so a ping is answered even before initialize.
  if (request.method == "ping") return write(resultReply(request.id, Json::object()));
  if (request.method == "initialize") {
    if (version_) return write(errorReply(request.id, rpc::invalidRequest, "invalid request: already initialized"));
    return write(initialize(request));
  }
  if (!version_) {
    return write(
        errorReply(request.id, rpc::notInitialized, "the session is not initialized: send \"initialize\" first"));
  }
  if (request.method == "tools/list") return write(resultReply(request.id, toolList(*version_)));
  if (request.method == "tools/call") return callTool(request);
  write(errorReply(request.id, rpc::methodNotFound, "method not found: \"" + request.method + "\""));
}

Json Server::initialize(const Request& request) {
  const Json* requested = member(request.params, "protocolVersion");
  if (requested == nullptr || !requested->is_string()) {
    return errorReply(request.id, rpc::invalidParams, "invalid params: \"protocolVersion\" must be a string");
  }
  // Set only once the parameters have passed, so a client whose initialize was refused may send it
  // again.
  version_ = std::string(negotiatedVersion(requested->get<std::string>()));
  return resultReply(request.id, {
                                     {"protocolVersion", *version_},
                                     {"capabilities", {{"tools", Json::object()}}},
                                     {"serverInfo", {{"name", serverName}, {"version", services_.version}}},
                                     {"instructions", instructions},
                                 });
}

void Server::callTool(const Request& request) {
  const Json* name = member(request.params, "name");
  if (name == nullptr || !name->is_string()) {
    return write(errorReply(request.id, rpc::invalidParams, "invalid params: \"name\" must be a string"));
  }
  const Json* given = member(request.params, "arguments");
  // Null is what the argument checks take for "no arguments".
  const Json arguments = given != nullptr ? *given : Json(nullptr);
  CallContext context{services_.exchange, services_.captureDirectory, *version_};
  if (services_.maxReplyBytes) context.maxReplyBytes = services_.maxReplyBytes;
  const auto& tool = name->get_ref<const std::string&>();
  if (tool == toolListWindows) {
    if (const auto error = checkListArguments(arguments)) {
      return write(errorReply(request.id, rpc::invalidParams, error->message));
    }
    // The request lives only as long as handle runs, so the work keeps its own copies of the id
    // and the context.
    return start(request.id, [id = request.id, context](int cancel) { return listWindowsReply(id, context, cancel); });
  }
  if (tool == toolCapture) {
    auto read = readCaptureArguments(arguments);
    if (const auto* error = std::get_if<ArgumentError>(&read)) {
      return write(errorReply(request.id, rpc::invalidParams, error->message));
    }
    return start(request.id, [id = request.id, context, captured = std::get<CaptureArguments>(std::move(read))](
                                 int cancel) { return captureReply(id, captured, context, cancel); });
  }
  write(errorReply(request.id, rpc::invalidParams, "unknown tool \"" + tool + "\""));
}

void Server::start(const Json& id, std::function<std::optional<std::string>(int cancel)> work) {
  // An id is free again once its call is done, even if the call has not been reaped yet.
  const bool idInUse =
      std::any_of(calls_.begin(), calls_.end(), [&](const auto& call) { return !call->done && call->id == id; });
  if (idInUse) return write(errorReply(id, rpc::invalidRequest, "invalid request: the id is already in use"));
  if (calls_.size() >= maxCallsInFlight) {
    return write(errorReply(id, rpc::internalError,
                            "too many calls at once: at most " + std::to_string(maxCallsInFlight) + " may run"));
  }
  auto call = std::make_unique<Call>();
  call->id = id;
  call->cancel.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!call->cancel.valid()) return write(errorReply(id, rpc::internalError, "cannot start the call"));
  // The list holds pointers, so this reference stays good when the call moves into calls_ and when
  // its neighbours are erased.
  Call& running = *call;
  running.thread = std::thread([this, &running, work = std::move(work)] {
    std::optional<std::string> line;
    try {
      line = work(running.cancel.get());
    } catch (const std::exception& error) {  // no memory for a huge image, say: this call fails, not the server
      line = serialized(errorReply(running.id, rpc::internalError, std::string("the call failed: ") + error.what()));
    }
    // A call cancelled before this check writes nothing, even if its reply is ready.
    if (line && !running.cancelled) writeRaw(*line);
    // Comes last, so that the join in reap, which waits for this flag first, hardly blocks the
    // handling thread.
    running.done = true;
  });
  calls_.push_back(std::move(call));
}

void Server::handleNotification(const Notification& notification) {
  if (notification.method != "notifications/cancelled") return;  // initialized and the rest need nothing
  const Json* id = member(notification.params, "requestId");
  if (id == nullptr) return;
  for (auto& call : calls_) {
    // An id that matches no running call is passed over in silence.
    if (call->id == *id && !call->done) cancel(*call);
  }
}

void Server::cancel(Call& call) {
  // The flag goes first: a worker woken by the eventfd then already finds it set and stays silent.
  call.cancelled = true;
  (void)::eventfd_write(call.cancel.get(), 1);
}

void Server::reap() {
  calls_.remove_if([](const std::unique_ptr<Call>& call) {
    if (!call->done) return false;
    // Destroying a thread that has not been joined would end the process.
    call->thread.join();
    return true;
  });
}

void Server::shutdown() {
  // All calls are told to stop before the first is waited for, so they wind down side by side. The
  // list is empty afterwards, which lets the destructor run this again after an explicit shutdown.
  for (auto& call : calls_) cancel(*call);
  for (auto& call : calls_) call->thread.join();
  calls_.clear();
}

}  // namespace shotlux::mcp

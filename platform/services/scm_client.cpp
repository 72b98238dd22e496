/*
 * Turns each ServiceManager call into one request to the supervisor and maps the reply to a
 * Windows error number. Every method goes through Call, which holds one lock for the whole
 * exchange, connects on demand, retries once after a reset connection, and checks the leading
 * error number before handing the remaining fields to the method's reader lambda.
 */
#include "platform/services/scm_client.h"

#include "platform/ipc/server.h"
#include "platform/services/scm_protocol.h"
#include "platform/services/supervisor.h"

namespace airhop::platform {

namespace sp = scm_protocol;
using ipc::FieldReader;
using ipc::Message;
using ipc::MessageWriter;

ScmClient::ScmClient() : ScmClient(ipc::SocketPath(kSupervisorSocketName)) {}

ScmClient::ScmClient(std::filesystem::path socket) : socket_(std::move(socket)) {}

template <typename Fill, typename Read>
std::uint32_t ScmClient::Call(std::uint32_t method, Fill fill, Read read) {
  // Held across connect, send and wait, so concurrent callers take turns on the one connection.
  std::lock_guard<std::mutex> hold(lock_);
  // A supervisor that restarted closed our connection: one fresh attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!client_.connected() && client_.Connect(socket_, ipc::ServerIdentity::kRoot)) {
      return scm_error::kServiceManagerUnavailable;
    }
    MessageWriter request = client_.NewRequest(method);
    fill(request);
    if (!request.ok()) return scm_error::kInvalidParameter;
    Message reply;
    const std::error_code ec = client_.Call(request, &reply, kCallTimeoutMs);
    // A reset on the first attempt is retried with a freshly built request; a reset on the second
    // is reported as unavailable.
    if (ec == std::errc::connection_reset && attempt == 0) continue;
    if (ec) {
      // Dropping the connection after a time-out or other failure makes the next call connect
      // again.
      client_.Disconnect();
      return ec == std::errc::timed_out ? scm_error::kServiceRequestTimeout : scm_error::kServiceManagerUnavailable;
    }
    // A kRefused status becomes kAccessDenied; any other non-OK status, such as a bad request or
    // an unknown method, becomes kInvalidParameter.
    if (reply.status == ipc::Status::kRefused) return scm_error::kAccessDenied;
    if (reply.status != ipc::Status::kOk) return scm_error::kInvalidParameter;
    FieldReader r(reply);
    std::uint32_t error = 0;
    if (!r.U32(&error)) return scm_error::kServiceManagerUnavailable;
    // A nonzero error number is returned without reading on, so `read` only sees replies to
    // successful calls.
    if (error != scm_error::kSuccess) return error;
    // The reader must use up every field; leftover bytes count as a malformed reply.
    if (!read(r) || !r.End()) return scm_error::kServiceManagerUnavailable;
    return scm_error::kSuccess;
  }
  return scm_error::kServiceManagerUnavailable;
}

std::uint32_t ScmClient::Query(const std::string& name, ServiceStatus* status) {
  return Call(
      sp::kQuery, [&](MessageWriter& w) { w.Text(name); },
      [&](FieldReader& r) {
        std::uint32_t type = 0, state = 0, exit_code = 0;
        if (!r.U32(&type) || !r.U32(&state) || !r.U32(&exit_code)) return false;
        // The reply carries no name, so the caller's own string is reported.
        status->name = name;
        status->type = type;
        status->state = static_cast<ServiceState>(state);
        status->exit_code = exit_code;
        return true;
      });
}

std::uint32_t ScmClient::Start(const std::string& name) {
  return Call(sp::kStart, [&](MessageWriter& w) { w.Text(name); }, [](FieldReader&) { return true; });
}

std::uint32_t ScmClient::Stop(const std::string& name) {
  return Call(sp::kStop, [&](MessageWriter& w) { w.Text(name); }, [](FieldReader&) { return true; });
}

std::uint32_t ScmClient::EnumDependents(const std::string& name, bool active, std::vector<std::string>* names) {
  return Call(
      sp::kEnumDependents, [&](MessageWriter& w) { w.Text(name).U32(active ? 1 : 0); },
      [&](FieldReader& r) {
        std::vector<std::uint8_t> bytes;
        return r.Bytes(sp::kMaxListBytes, &bytes) && sp::SplitNames(bytes, names);
      });
}

std::uint32_t ScmClient::EnumActive(std::uint32_t type_mask, std::vector<ServiceStatus>* services) {
  return Call(
      sp::kEnumActive, [&](MessageWriter& w) { w.U32(type_mask); },
      [&](FieldReader& r) {
        std::vector<std::uint8_t> bytes, types;
        std::vector<std::string> names;
        // Each name needs exactly four type bytes: three names, twelve bytes.
        if (!r.Bytes(sp::kMaxListBytes, &bytes) || !sp::SplitNames(bytes, &names) ||
            !r.Bytes(sp::kMaxListBytes, &types) || types.size() != names.size() * 4) {
          return false;
        }
        services->clear();
        for (std::size_t i = 0; i < names.size(); ++i) {
          ServiceStatus s;
          s.name = names[i];
          // Types are little-endian: bytes 10 00 00 00 give 16. The top byte is widened first so
          // its shift by 24 stays unsigned.
          s.type = types[4 * i] | (types[4 * i + 1] << 8) | (types[4 * i + 2] << 16) |
                   (static_cast<std::uint32_t>(types[4 * i + 3]) << 24);
          // The reply carries no state, so every listed service is reported running.
          s.state = ServiceState::kRunning;
          services->push_back(std::move(s));
        }
        return true;
      });
}

std::uint32_t ScmClient::Create(const ServiceConfig& config) {
  return Call(
      sp::kCreate,
      [&](MessageWriter& w) {
        w.Text(config.name).Text(config.display_name).U32(config.type).U32(config.start);
        // Both lists go as NUL-terminated names in one bytes field each.
        w.Bytes(sp::JoinNames(config.command)).Bytes(sp::JoinNames(config.depend_on));
      },
      [](FieldReader&) { return true; });
}

std::uint32_t ScmClient::Delete(const std::string& name) {
  return Call(sp::kDelete, [&](MessageWriter& w) { w.Text(name); }, [](FieldReader&) { return true; });
}

}  // namespace airhop::platform

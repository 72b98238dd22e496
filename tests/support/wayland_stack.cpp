#include "tests/support/wayland_stack.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/bus_daemon.h"

extern char** environ;

namespace airhop::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kSway[] = "/usr/bin/sway";
constexpr char kSwaymsg[] = "/usr/bin/swaymsg";
constexpr char kGrim[] = "/usr/bin/grim";
constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kPipewire[] = "/usr/bin/pipewire";
constexpr char kWireplumber[] = "/usr/bin/wireplumber";
constexpr char kPwDump[] = "/usr/bin/pw-dump";
constexpr char kPermissionStore[] = "/usr/libexec/xdg-permission-store";
constexpr char kPortal[] = "/usr/libexec/xdg-desktop-portal";
// Built by scripts/setup from Debian's source with a start check that a GPU-less sway passes.
constexpr char kPortalWlr[] = "/usr/local/libexec/airhop-test/xdg-desktop-portal-wlr";
constexpr char kOutput[] = "HEADLESS-1";
constexpr char kFolderPrefix[] = "airhop-wayland-";  // then the pid of the test process
// sway refuses root; as root it runs as this uid (nobody), in a folder that uid owns.
constexpr uid_t kSwayUser = 65534;
// Each piece's deadline only bounds a failure: the stack is up in seconds on an idle machine.
constexpr auto kPieceDeadline = std::chrono::seconds(60);

std::string Tail(const fs::path& file, std::size_t bytes = 1500) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
  // Owned like its folder: the desktop's user writes and reads its own files.
  struct stat folder{};
  if (::stat(path.parent_path().c_str(), &folder) == 0) (void)::chown(path.c_str(), folder.st_uid, folder.st_gid);
}

bool ChownTree(const fs::path& top, uid_t user) {
  bool ok = ::chown(top.c_str(), user, user) == 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(top, ec))
    ok = ::lchown(entry.path().c_str(), user, user) == 0 && ok;
  return ok && !ec;
}

bool Exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Waits for `ready` to hold, checking every 20 ms, while `pid` lives (when given).
template <typename Ready>
bool WaitFor(Ready ready, pid_t pid = -1) {
  const auto deadline = Clock::now() + kPieceDeadline;
  while (!ready()) {
    if (Clock::now() > deadline || (pid > 0 && Exited(pid))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The first entry of `dir` whose name starts with `prefix` and that is a socket.
fs::path FindSocket(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.is_socket(ec)) return entry.path();
  return {};
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Forks and runs argv with envp. The child leads a session of its own (so killing its group takes
// what it started), dies with the calling thread, and runs as `uid` when that is not ours.
// stdin/stdout/stderr from the given descriptors (-1: /dev/null).
pid_t ForkExec(std::vector<std::string> argv, std::vector<std::string> envp, int in, int out, int err, uid_t uid) {
  std::vector<char*> args = Pointers(argv), env = Pointers(envp);
  const pid_t parent = ::getpid();
  const bool switchUser = uid != ::geteuid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(in >= 0 ? in : null, 0);
  ::dup2(out >= 0 ? out : null, 1);
  ::dup2(err >= 0 ? err : null, 2);
  if (switchUser && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
    ::_exit(126);
  // Set after the user changed: a change of credentials clears it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::execve(args[0], args.data(), env.data());
  ::_exit(127);
}

// Runs to the end, standard output into `out`; the exit code, -1 when killed or it ran past the
// deadline (which only bounds a hang).
int RunWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::string>& envp, std::string* out) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ForkExec(argv, envp, -1, pipe[1], -1, ::geteuid());
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    return -1;
  }
  const auto deadline = Clock::now() + kPieceDeadline;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{pipe[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      ::kill(-pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out != nullptr) out->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number after `"key": ` at or after `from` in swaymsg's JSON, -1 when absent.
long JsonNumber(const std::string& json, const std::string& key, std::size_t from) {
  const std::size_t at = json.find("\"" + key + "\":", from);
  if (at == std::string::npos) return -1;
  return std::strtol(json.c_str() + at + key.size() + 3, nullptr, 10);
}

}  // namespace

std::string WaylandStack::MissingProgram() {
  for (const char* program : {kSway, kSwaymsg, kGrim, kDbusDaemon, kPipewire, kWireplumber, kPwDump,
                              kPermissionStore, kPortal, kPortalWlr})
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed (scripts/setup installs it)";
  return {};
}

std::unique_ptr<WaylandStack> WaylandStack::Start(const WaylandStackOptions& options, std::string* why) {
  std::string missing = MissingProgram();
  if (!missing.empty()) {
    *why = missing;
    return nullptr;
  }
  std::unique_ptr<WaylandStack> stack(new WaylandStack());
  if (!stack->Launch(options, why)) {
    *why += "\n" + stack->Logs();
    return nullptr;
  }
  return stack;
}

std::vector<std::string> WaylandStack::BaseEnvironment() const {
  // From scratch: nothing of the test's own desktop (DISPLAY, another bus, preloads) leaks in.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + home_.string()};
  for (const auto& [name, value] : Environment())
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

pid_t WaylandStack::Spawn(const std::string& name, const std::vector<std::string>& argv, uid_t uid,
                          const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env = BaseEnvironment();
  // The extra entries replace those of the same name.
  for (const std::string& entry : extraEnv) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(entry);
  }
  const int log = ::open((dir_ / "logs" / (name + ".log")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log >= 0 && uid != ::geteuid()) (void)::fchown(log, uid, uid);
  const pid_t pid = ForkExec(argv, env, -1, log, log, uid);
  if (log >= 0) ::close(log);
  if (pid > 0) processes_.emplace_back(name, pid);
  return pid;
}

bool WaylandStack::WaitForName(const std::string& name, pid_t owner, std::string* why) {
  sd_bus* bus = nullptr;
  bool owned = false;
  if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, bus_address_.c_str()) >= 0 &&
      sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
    owned = WaitFor(
        [&] {
          sd_bus_message* reply = nullptr;
          int has = 0;
          const bool answered = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                                                   name.c_str()) >= 0 &&
                                sd_bus_message_read(reply, "b", &has) >= 0;
          sd_bus_message_unref(reply);
          return answered && has != 0;
        },
        owner);
  }
  sd_bus_flush_close_unref(bus);
  if (!owned) *why = name + " did not appear on the session bus";
  return owned;
}

bool WaylandStack::OutputIs(int width, int height, std::string* seen, const std::string& name) const {
  std::string json;
  if (RunWithEnvironment({kSwaymsg, "-s", sway_socket_, "-r", "-t", "get_outputs"}, BaseEnvironment(), &json) != 0)
    return false;
  const std::size_t output = json.find("\"name\": \"" + name + "\"");
  const std::size_t mode = output == std::string::npos ? output : json.find("\"current_mode\"", output);
  if (mode == std::string::npos) return false;
  const long w = JsonNumber(json, "width", mode), h = JsonNumber(json, "height", mode);
  if (seen != nullptr) *seen = std::to_string(w) + "x" + std::to_string(h);
  return w == width && h == height;
}

namespace {

// A test killed at its time-out leaves its folder (its processes die with it): folders of processes
// that are gone are removed before a new one is made. The folder's name holds its maker's pid.
void RemoveFoldersOfDeadTests() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + std::strlen(kFolderPrefix), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
  }
}

}  // namespace

bool WaylandStack::Launch(const WaylandStackOptions& options, std::string* why) {
  RemoveFoldersOfDeadTests();
  std::string pattern = "/tmp/" + std::string(kFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    *why = "no folder for the stack";
    return false;
  }
  dir_ = pattern.c_str();
  sway_dir_ = dir_ / "sway";
  run_dir_ = dir_ / "run";
  home_ = dir_ / "home";
  for (const fs::path& d : {sway_dir_, run_dir_, home_, dir_ / "logs", dir_ / "portals"}) fs::create_directory(d);
  // sway's user passes through the top folder to its own, and writes its log.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(run_dir_, fs::perms::owner_all);
  // The desktop's user runs the whole session, as on a real desktop; without one the test's user
  // does, except sway, which refuses root.
  const uid_t user = options.user >= 0 ? static_cast<uid_t>(options.user) : ::geteuid();
  const uid_t swayUser = user == 0 ? kSwayUser : user;
  if (::chown(sway_dir_.c_str(), swayUser, swayUser) != 0 ||
      (user != ::geteuid() && !ChownTree(dir_, user))) {
    *why = "cannot give the desktop's user its folders";
    return false;
  }
  fs::permissions(sway_dir_, fs::perms::owner_all);

  // sway: one headless output at the asked mode, no XWayland, no bar or borders to paint over clients.
  const fs::path swayConfig = dir_ / "sway.conf";
  WriteFile(swayConfig,
            "xwayland disable\n"
            "output " + std::string(kOutput) + " mode " + std::to_string(options.width) + "x" +
                std::to_string(options.height) + " position 0 0\n"
            "default_border none\ndefault_floating_border none\nfocus_follows_mouse no\n",
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const pid_t sway = Spawn("sway", {kSway, "-c", swayConfig.string()}, swayUser,
                           {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                            "XDG_RUNTIME_DIR=" + sway_dir_.string(), "HOME=" + sway_dir_.string()});
  fs::path ipc, display;
  if (!WaitFor([&] { return !(ipc = FindSocket(sway_dir_, "sway-ipc.")).empty() &&
                            !(display = FindSocket(sway_dir_, "wayland-")).empty(); }, sway)) {
    *why = "sway did not open its sockets";
    return false;
  }
  sway_socket_ = ipc.string();
  wayland_display_ = display.string();
  std::string seen;
  if (!WaitFor([&] { return OutputIs(options.width, options.height, &seen); }, sway)) {
    *why = "sway's output " + std::string(kOutput) + " is not " + std::to_string(options.width) + "x" +
           std::to_string(options.height) + " (seen: " + seen + ")";
    return false;
  }

  // A session bus of the stack's own; users other than ours may reach it (a test's desktop user).
  const fs::path busSocket = dir_ / "bus";
  WriteFile(dir_ / "bus.conf", PrivateBusConfig("session", busSocket), fs::perms::owner_read | fs::perms::owner_write);
  bus_address_ = "unix:path=" + busSocket.string();
  const pid_t bus = Spawn("dbus-daemon", {kDbusDaemon, "--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                                          "--nopidfile"}, user);
  if (!WaitFor([&] { return fs::exists(busSocket); }, bus)) {
    *why = "dbus-daemon did not open its socket";
    return false;
  }

  // PipeWire, then its session manager, which links a consumer's stream to the portal's node.
  const pid_t pipewire = Spawn("pipewire", {kPipewire}, user);
  if (!WaitFor([&] { return !FindSocket(run_dir_, "pipewire-0").empty(); }, pipewire)) {
    *why = "pipewire did not open its socket";
    return false;
  }
  const pid_t wireplumber = Spawn("wireplumber", {kWireplumber}, user);
  // WirePlumber is at work once its second connection, which exports its objects, is in PipeWire
  // (it links a stream that appears before its policy is loaded all the same).
  if (!WaitFor([&] {
        std::string objects;
        return RunClient({kPwDump}, &objects) == 0 &&
               objects.find("\"application.name\": \"WirePlumber [export]\"") != std::string::npos;
      }, wireplumber)) {
    *why = "wireplumber did not connect to PipeWire";
    return false;
  }

  // The portal keeps restore tokens in the permission store; started here, not activated by the bus,
  // so that it ends with the stack.
  const pid_t store = Spawn("xdg-permission-store", {kPermissionStore, "--replace"}, user);
  if (!WaitForName("org.freedesktop.impl.portal.PermissionStore", store, why)) return false;

  // The wlroots back end. Its chooser is ours: it picks the output and counts that it was asked.
  const fs::path chooser = dir_ / "chooser";
  // While the refusal file exists it answers nothing: the presenter cancelled.
  WriteFile(chooser, "#!/bin/sh\necho asked >> '" + (dir_ / "chooser.count").string() + "'\n[ -e '" +
                         (dir_ / "chooser.refuse").string() + "' ] && exit 0\necho " + kOutput + "\n",
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  WriteFile(dir_ / "xdpw.conf",
            "[screencast]\noutput_name=" + std::string(kOutput) + "\nchooser_type=simple\nchooser_cmd=" +
                chooser.string() + "\n",
            fs::perms::owner_read | fs::perms::owner_write);
  // 0.7.0 has no dialog to ask whether a choice may be kept: its code lowers the persist mode a
  // program asks for to "none" when its chooser ran, unless this variable allows more. "permanent"
  // plays the presenter who ticked "remember". (Measured with this portal, 1.16, a restore token
  // skipped the chooser without the variable too; it is set so that the stack does not rest on that.)
  const pid_t wlr = Spawn("xdg-desktop-portal-wlr", {kPortalWlr, "-l", "DEBUG", "-c", (dir_ / "xdpw.conf").string()},
                          user, {"XDPW_PERSIST_MODE=permanent"});
  if (!WaitForName("org.freedesktop.impl.portal.desktop.wlr", wlr, why)) return false;

  // The portal front end, with the wlroots back end as the only one it knows.
  WriteFile(dir_ / "portals" / "wlr.portal",
            "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n"
            "Interfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.ScreenCast;\n"
            "UseIn=sway\n",
            fs::perms::owner_read | fs::perms::owner_write);
  const pid_t portal = Spawn("xdg-desktop-portal", {kPortal, "--verbose"}, user,
                             {"XDG_DESKTOP_PORTAL_DIR=" + (dir_ / "portals").string()});
  return WaitForName("org.freedesktop.portal.Desktop", portal, why);
}

WaylandStack::~WaylandStack() {
  // Last started, first stopped: the portal lets go of PipeWire and the bus before they go.
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
    ::kill(-it->second, SIGKILL);
    ::kill(it->second, SIGKILL);
    while (::waitpid(it->second, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::vector<std::pair<std::string, std::string>> WaylandStack::Environment() const {
  return {{"WAYLAND_DISPLAY", wayland_display_},
          {"XDG_RUNTIME_DIR", run_dir_.string()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "sway"},
          {"PIPEWIRE_RUNTIME_DIR", run_dir_.string()},
          {"DISPLAY", ""}};
}

std::vector<std::string> WaylandStack::EnvironmentFor(char** base) const {
  const auto ours = Environment();
  std::vector<std::string> env;
  for (char** e = base; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = name == "WAYLAND_SOCKET";  // a socket handed down would win over WAYLAND_DISPLAY
    for (const auto& [n, v] : ours) replaced = replaced || n == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : ours)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

int WaylandStack::RunClient(const std::vector<std::string>& argv, std::string* out) const {
  return RunWithEnvironment(argv, EnvironmentFor(environ), out);
}

bool WaylandStack::SetMode(int width, int height, const std::string& output) {
  const std::string mode = std::to_string(width) + "x" + std::to_string(height);
  if (RunWithEnvironment({kSwaymsg, "-s", sway_socket_, "output", output, "mode", mode}, BaseEnvironment(),
                         nullptr) != 0)
    return false;
  return WaitFor([&] { return OutputIs(width, height, nullptr, output); });
}

bool WaylandStack::AddOutput(const std::string& name, int width, int height) {
  if (RunWithEnvironment({kSwaymsg, "-s", sway_socket_, "create_output"}, BaseEnvironment(), nullptr) != 0)
    return false;
  return SetMode(width, height, name);
}

bool WaylandStack::Capture(int* width, int* height, std::vector<std::uint32_t>* bgrx) {
  std::string ppm;
  if (RunClient({kGrim, "-t", "ppm", "-"}, &ppm) != 0) return false;
  // "P6", width, height, maximum value, each after white space, then one white space and the pixels.
  std::size_t at = 0;
  auto token = [&] {
    while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    const std::size_t start = at;
    while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    return ppm.substr(start, at - start);
  };
  if (token() != "P6") return false;
  const int w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
  if (token() != "255" || w <= 0 || h <= 0) return false;
  ++at;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (ppm.size() - at != pixels * 3) return false;
  bgrx->resize(pixels);
  const auto* rgb = reinterpret_cast<const unsigned char*>(ppm.data() + at);
  for (std::size_t i = 0; i < pixels; ++i)
    (*bgrx)[i] = static_cast<std::uint32_t>(rgb[3 * i]) << 16 | static_cast<std::uint32_t>(rgb[3 * i + 1]) << 8 |
                 rgb[3 * i + 2];
  *width = w;
  *height = h;
  return true;
}

void WaylandStack::RefuseCasts(bool refuse) {
  std::error_code ec;
  if (refuse)
    std::ofstream(dir_ / "chooser.refuse") << "refuse\n";
  else
    fs::remove(dir_ / "chooser.refuse", ec);
}

std::vector<pid_t> WaylandStack::Pids() const {
  std::vector<pid_t> pids;
  for (const auto& [name, pid] : processes_) pids.push_back(pid);
  return pids;
}

int WaylandStack::ChooserRuns() const {
  std::ifstream in(dir_ / "chooser.count");
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

std::string WaylandStack::Logs() const {
  // Every log: the stack's programs' and the clients' (painter, scripts) that the test started.
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_ / "logs", ec))
    text += "--- " + entry.path().stem().string() + "\n" + Tail(entry.path());
  return text;
}

std::unique_ptr<WaylandClient> WaylandStack::StartClient(const std::vector<std::string>& argv, int user) const {
  // Its input is a socket, so that a line sent to a client that died fails rather than raising SIGPIPE.
  int toClient[2], fromClient[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toClient) != 0) return nullptr;
  if (::pipe2(fromClient, O_CLOEXEC) != 0) {
    ::close(toClient[0]);
    ::close(toClient[1]);
    return nullptr;
  }
  const std::string name = fs::path(argv.at(0)).filename().string();
  const int err = ::open((dir_ / "logs" / (name + ".log")).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  std::unique_ptr<WaylandClient> client(new WaylandClient());
  client->pid_ = ForkExec(argv, EnvironmentFor(environ), toClient[0], fromClient[1], err,
                          user >= 0 ? static_cast<uid_t>(user) : ::geteuid());
  ::close(toClient[0]);
  ::close(fromClient[1]);
  if (err >= 0) ::close(err);
  client->to_ = toClient[1];
  client->from_ = fromClient[0];
  if (client->pid_ < 0) return nullptr;
  return client;
}

std::unique_ptr<WaylandPainter> WaylandStack::StartPainter(std::string* why, const std::string& appId) {
  std::vector<std::string> argv = {AIRHOP_WAYLAND_PAINTER};
  if (!appId.empty()) argv.insert(argv.end(), {"--app-id", appId});
  auto client = StartClient(argv);
  std::string line;
  if (client == nullptr || !client->ReadLine(&line) || line.rfind("ready ", 0) != 0) {
    *why = "the painter did not show its first frame: " + line + "\n" + Tail(dir_ / "logs" / "airhop_wayland_painter.log");
    return nullptr;
  }
  std::unique_ptr<WaylandPainter> painter(new WaylandPainter(std::move(client)));
  std::istringstream(line.substr(6)) >> painter->width_ >> painter->height_;
  return painter;
}

WaylandClient::~WaylandClient() {
  // A client ends once its input closes; Wait kills one that hangs.
  CloseInput();
  Wait();
  if (from_ >= 0) ::close(from_);
}

bool WaylandClient::Send(const std::string& line) {
  const std::string text = line + "\n";
  return to_ >= 0 && ::send(to_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

void WaylandClient::CloseInput() {
  if (to_ >= 0) ::close(to_);
  to_ = -1;
}

int WaylandClient::Wait() {
  if (status_ != -2 || pid_ <= 0) return status_;
  // The deadline only bounds a client that hangs (a failed test), which is then killed.
  const auto deadline = Clock::now() + kPieceDeadline;
  int status = 0;
  pid_t ended;
  while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  status_ = ended == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return status_;
}

bool WaylandClient::ReadLine(std::string* line, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{from_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(from_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  *line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return true;
}

WaylandPainter::~WaylandPainter() { client_->Send("quit"); }

bool WaylandPainter::Command(const std::string& line, std::string* reply) {
  std::string answer;
  // The deadline only bounds a painter that hangs: a frame takes milliseconds.
  if (!client_->Send(line) || !client_->ReadLine(&answer)) return false;
  if (reply != nullptr) *reply = answer;
  if (answer.rfind("done ", 0) == 0) std::istringstream(answer.substr(5)) >> width_ >> height_;
  return answer.rfind("error", 0) != 0;
}

namespace {
std::string Hex(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06x", rgb & 0xffffffu);
  return text;
}
}  // namespace

bool WaylandPainter::Fill(std::uint32_t rgb) { return Command("fill " + Hex(rgb)); }

bool WaylandPainter::Rect(int x, int y, int width, int height, std::uint32_t rgb) {
  return Command("rect " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
                 std::to_string(height) + " " + Hex(rgb));
}

bool WaylandPainter::Animate(std::uint32_t background, std::uint32_t bar, int barWidth, int step) {
  return Command("animate " + Hex(background) + " " + Hex(bar) + " " + std::to_string(barWidth) + " " +
                 std::to_string(step));
}

bool WaylandPainter::StopAnimation() { return Command("stop"); }

long WaylandPainter::Frames() {
  std::string reply;
  if (!Command("frames", &reply) || reply.rfind("frames ", 0) != 0) return -1;
  return std::atol(reply.c_str() + 7);
}

bool WaylandPainter::WaitForFrames(long frames) { return Command("wait-frames " + std::to_string(frames)); }

bool WaylandPainter::WaitForSize(int width, int height) {
  return Command("wait-size " + std::to_string(width) + " " + std::to_string(height));
}

bool WaylandPainter::WaitRedrawing(const std::function<bool(std::chrono::milliseconds)>& arrived, int x, int y,
                                   int width, int height, std::uint32_t rgb, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kRedrawEvery{2000};
  for (const auto end = std::chrono::steady_clock::now() + limit; !arrived(kRedrawEvery);) {
    if (std::chrono::steady_clock::now() >= end || !Rect(x, y, width, height, rgb)) return false;
  }
  return true;
}

}  // namespace airhop::testing

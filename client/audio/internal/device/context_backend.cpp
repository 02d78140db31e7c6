/*
 * Serves device lists and opens streams through one current library context, which it replaces
 * when that context stops working. Devices runs an enumeration pass through Infos and keeps both
 * directions' lists for a short while, so that the second request needs no pass of its own. Open
 * decodes the id and asks the context for a stream; on failure it enumerates, to tell a failing
 * device from a failing context, before it renews and tries once more. Streams leave here wrapped
 * in OpenedStream, which adds the error texts. After Close, Devices and Open return
 * ErrBackendClosed before they touch the context, which is null by then.
 */
#include "client/audio/internal/device/context_backend.h"

#include <chrono>

#include "base/format.h"

namespace voxharbor::audio::device {

namespace {

using namespace std::chrono_literals;

// kListCache: how long the second direction of a listing is served from
// the pass that listed the first.
constexpr base::Duration kListCache = 100ms;

// The size test comes first because the subtraction is unsigned and would wrap around for a name
// shorter than the suffix.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// cutName keeps at most kMaxDeviceName bytes, never splitting a UTF-8
// sequence, and stops at an embedded zero byte.
std::string cutName(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() <= kMaxDeviceName) return std::string(name);
  // name[n] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the cut
  // would split a character: with the limit between 0xC3 and 0xA9, n steps back once and both
  // bytes go.
  size_t n = kMaxDeviceName;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

// cString: the id's bytes up to the first zero byte.
std::string cString(const RawID& raw) {
  // The bound on n matters for an id that fills the whole array and so has no zero byte.
  size_t n = 0;
  while (n < raw.size() && raw[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(raw.data()), n);
}

// OpenedStream adds the layer's texts to a sound system's stream.
class OpenedStream final : public Stream {
 public:
  OpenedStream(Kind kind, std::unique_ptr<Stream> inner) : kind_(kind), inner_(std::move(inner)) {}
  ~OpenedStream() override { Close(); }
  void Close() override {
    // A null inner_ marks the stream as closed, which lets the destructor follow an explicit Close
    // without closing twice.
    if (!inner_) return;
    inner_->Close();
    inner_.reset();
  }
  base::Error Start() override {
    static const base::Error kClosed = base::NewError("device: stream closed");
    if (!inner_) return kClosed;
    return base::Wrap("device: start " + String(kind_) + " device", inner_->Start());
  }
  StreamFormat Format() const override { return inner_ ? inner_->Format() : StreamFormat{}; }

 private:
  Kind kind_;
  std::unique_ptr<Stream> inner_;
};

}  // namespace

std::array<std::vector<Info>, 2> Infos(const std::vector<RawDevice>& raw, bool hideMonitors) {
  std::array<std::vector<Info>, 2> out;
  size_t seen = 0;
  for (const RawDevice& d : raw) {
    // Counts records before the filters below, so skipped ones use up the limit too.
    if (seen++ >= kMaxDevices) break;
    // KindIndex gives 1 for anything but capture, so an unknown kind would land among the playback
    // devices.
    if (d.kind != Kind::Capture && d.kind != Kind::Playback) continue;
    // Must stay ahead of the copy into bytes, which has no bound of its own.
    if (d.id.size() > kMaxRawID) continue;
    std::string_view id = std::string_view(d.id).substr(0, d.id.find('\0'));
    if (hideMonitors && d.kind == Kind::Capture && endsWith(id, ".monitor")) continue;
    RawID bytes{};
    std::copy(d.id.begin(), d.id.end(), bytes.begin());
    out[KindIndex(d.kind)].push_back(
        Info{.ID = EncodeID(bytes),
             .Name = cutName(d.name),
             .IsDefault = d.isDefault});
  }
  return out;
}

base::Result<std::unique_ptr<Backend>> ContextBackend::Make(std::string name,
                                                            ContextFactory factory,
                                                            base::Clock& clock, base::Logger log) {
  // The context is made before the object, so cur_ is set from construction until Close.
  base::Result<std::shared_ptr<LibraryContext>> first = factory();
  if (!first.ok()) return base::Wrap(name, first.error());
  return std::unique_ptr<Backend>(
      new ContextBackend(std::move(name), std::move(factory), std::move(*first), clock, log));
}

ContextBackend::ContextBackend(std::string name, ContextFactory factory,
                               std::shared_ptr<LibraryContext> first, base::Clock& clock,
                               base::Logger log)
    : name_(std::move(name)),
      factory_(std::move(factory)),
      clock_(clock),
      log_(std::move(log)),
      cur_(std::move(first)) {}

base::Result<std::shared_ptr<LibraryContext>> ContextBackend::newContext() {
  base::Result<std::shared_ptr<LibraryContext>> ctx = factory_();
  if (!ctx.ok()) return base::Wrap(name_, ctx.error());
  return ctx;
}

// When the factory fails, cur_ and the cached lists stay as they were, and a later call can try
// again.
base::Error ContextBackend::renew() {
  base::Result<std::shared_ptr<LibraryContext>> ctx = newContext();
  if (!ctx.ok()) return ctx.error();
  // The replaced context lives on in the streams still open on it.
  cur_ = std::move(*ctx);
  // Lists taken from the replaced context must not answer the next Devices call.
  unserved_ = {false, false};
  log_.Info("audio: backend context re-created", {{"backend", name_}});
  return {};
}

base::Error ContextBackend::Close() {
  if (closed_) return {};
  closed_ = true;
  cur_.reset();
  return {};
}

base::Result<std::array<std::vector<Info>, 2>> ContextBackend::listOnce(LibraryContext& ctx) {
  base::Result<std::vector<RawDevice>> raw = ctx.Enumerate();
  if (!raw.ok()) return raw.error();
  return Infos(*raw, name_ == "pulseaudio");
}

base::Result<std::vector<Info>> ContextBackend::Devices(Kind kind) {
  if (closed_) return ErrBackendClosed;
  const size_t idx = KindIndex(kind);
  const base::MonoTime now = clock_.Now();
  // Capture listed at 0 ms lets one playback request at 60 ms use the same pass; at exactly 100 ms
  // it lists anew.
  if (unserved_[idx] && now - listedAt_ < kListCache) {
    unserved_[idx] = false;
    return lists_[idx];
  }
  base::Result<std::array<std::vector<Info>, 2>> lists = listOnce(*cur_);
  if (!lists.ok()) {
    // The caller gets this error if renewal fails too; the renewal's own error goes to the debug
    // log.
    const base::Error first = lists.error();
    if (base::Error err = renew(); err) {
      log_.Debug("audio: cannot re-create the backend context", {{"err", err}});
      return base::Wrap("device: list " + String(kind) + " devices", first);
    }
    lists = listOnce(*cur_);
    if (!lists.ok()) return base::Wrap("device: list " + String(kind) + " devices", lists.error());
  }
  lists_ = std::move(*lists);
  listedAt_ = clock_.Now();
  // Clearing the asked direction makes a repeated request for it enumerate again.
  unserved_ = {true, true};
  unserved_[idx] = false;
  return lists_[idx];
}

base::Result<std::unique_ptr<Stream>> ContextBackend::Open(Kind kind, const Config& cfg,
                                                           Callbacks cb) {
  static const base::Error kInvalid = base::NewError("device: invalid stream config");
  if (closed_) return ErrBackendClosed;
  if (!cb.Data || cfg.Channels <= 0 || cfg.SampleRate <= 0) return kInvalid;
  std::string id;
  if (!cfg.ID.empty()) {
    base::Result<RawID> raw = DecodeID(cfg.ID);
    if (!raw.ok()) return raw.error();
    id = cString(*raw);
  }
  const std::string what = "device: open " + String(kind) + " device";
  // cb is not moved here, because the retry below still needs it.
  base::Result<std::unique_ptr<Stream>> s = cur_->OpenStream(kind, cfg, id, cb);
  if (!s.ok()) {
    const base::Error first = s.error();
    // A healthy context (it still lists) means the device itself failed.
    if (cur_->Enumerate().ok()) return base::Wrap(what, first);
    if (base::Error err = renew(); err) {
      log_.Debug("audio: cannot re-create the backend context", {{"err", err}});
      return base::Wrap(what, first);
    }
    s = cur_->OpenStream(kind, cfg, id, std::move(cb));
    if (!s.ok()) return base::Wrap(what, s.error());
  }
  const StreamFormat f = (*s)->Format();
  log_.Debug(kind == Kind::Capture ? "audio capture device opened" : "audio playback device opened",
             {{"backend", name_}, {"rate", f.rate}, {"channels", f.channels}, {"format", f.format}});
  return std::unique_ptr<Stream>(new OpenedStream(kind, std::move(*s)));
}

}  // namespace voxharbor::audio::device

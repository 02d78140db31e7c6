/*
 * Stands between the web-view framework and the application's log. GLib's structured records enter
 * through a writer function that passes errors, criticals and warnings to one process-wide logger.
 * Records logged through a FrameworkLogFilter are demoted, stripped or handed on unchanged to the
 * inner handler. When the installed logger sits on such a filter, GLib's records go through both.
 */
#include "client/shell/framework_log.h"

#include <glib.h>

#include <string_view>

namespace voxharbor::shell {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

base::Logger& frameworkLogger() {
  static auto* l = new base::Logger();  // read by GLib's writer until exit
  return *l;
}

GLogWriterOutput writeRecord(GLogLevelFlags flags, const GLogField* fields, gsize n,
                             gpointer) {
  base::Level level;
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    level = base::Level::kError;
  } else if (flags & G_LOG_LEVEL_WARNING) {
    level = base::Level::kWarn;
  } else {
    return G_LOG_WRITER_HANDLED;  // the framework logs at warning level
  }
  const base::Logger& log = frameworkLogger();
  if (!log.Enabled(level)) return G_LOG_WRITER_HANDLED;
  std::string_view message, domain;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    // GLib gives -1 as the length of a NUL-terminated string, and only such a value may be read as
    // a C string below.
    if (fields[i].length != -1) continue;  // binary fields are not text
    const char* v = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = v;
    if (key == "GLIB_DOMAIN") domain = v;
  }
  log.Log(level, message, {{"domain", domain}});
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

FrameworkLogFilter::FrameworkLogFilter(std::shared_ptr<base::Handler> inner)
    : inner_(std::move(inner)) {}

bool FrameworkLogFilter::Enabled(base::Level level) const { return inner_->Enabled(level); }

void FrameworkLogFilter::Handle(const base::Record& record) {
  bool demote = (record.level == base::Level::kError &&
                 startsWith(record.msg, "Binding call failed: Bound method returned an error")) ||
                (record.level == base::Level::kInfo &&
                 startsWith(record.msg, "[AssetFileServerFS]"));
  if (demote) {
    // Enabled may have been asked about the record's original level, so the lowered level needs a
    // check of its own.
    if (!inner_->Enabled(base::Level::kDebug)) return;
    base::Record r = record;
    r.level = base::Level::kDebug;
    inner_->Handle(r);
    return;
  }
  if (startsWith(record.msg, "Binding call complete")) {
    base::Record r;
    r.time = record.time;
    r.level = record.level;
    r.msg = record.msg;
    // The record is const, so a new one is built; the attributes that stay keep their order.
    for (const base::Attr& a : record.attrs) {
      if (a.key != "args" && a.key != "result") r.attrs.push_back(a);
    }
    inner_->Handle(r);
    return;
  }
  inner_->Handle(record);
}

std::shared_ptr<base::Handler> FrameworkLogFilter::WithAttrs(std::vector<base::Attr> attrs) {
  // Wrapped again, since the inner handler's own result would log without the rules of Handle.
  return std::make_shared<FrameworkLogFilter>(inner_->WithAttrs(std::move(attrs)));
}

void InstallFrameworkLog(base::Logger fw) {
  // The logger is set before the writer, which may run as soon as GLib has it.
  frameworkLogger() = std::move(fw);
  g_log_set_writer_func(writeRecord, nullptr, nullptr);
}

}  // namespace voxharbor::shell

#include "platform/UserDefaults.h"

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Logger.h"

namespace lq {
namespace {

using Map = std::map<std::string, DefaultsValue, std::less<>>;

const Logger& defaultsLogger() {
  static const Logger& logger = *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "Defaults");
  return logger;
}

class InMemoryUserDefaults final : public UserDefaults {
 public:
  InMemoryUserDefaults() : UserDefaults(Map{}) {}

 protected:
  void persist(const Map&) override {}
};

class FileUserDefaults final : public UserDefaults {
 public:
  FileUserDefaults(std::filesystem::path path, Map initial)
      : UserDefaults(std::move(initial)), path_(std::move(path)) {}

 protected:
  void persist(const Map& snapshot) override {
    std::string text = encodeDefaultsDocument(snapshot);
    if (int rc = ensurePrivateDirectory(path_.parent_path()); rc != 0) {
      defaultsLogger().error("defaults_write_failed path=%{public}s errno=%d", {path_.string(), rc});
      return;
    }
    if (int rc = atomicWriteFile(path_, asBytes(text)); rc != 0)
      defaultsLogger().error("defaults_write_failed path=%{public}s errno=%d", {path_.string(), rc});
  }

 private:
  std::filesystem::path path_;
};

std::mutex gStandardMutex;
// Never destroyed (threads may still use it while the process exits).
std::shared_ptr<UserDefaults>& gStandard = *new std::shared_ptr<UserDefaults>;

std::optional<double> parseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return d;
}

}  // namespace

std::string encodeDefaultsDocument(const Map& values) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& entry : values) {
    const std::string& key = entry.first;
    const DefaultsValue& value = entry.second;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Bytes>)
            doc[key] = {{"data", base64Encode(v)}};
          else
            doc[key] = v;
        },
        value);
  }
  return doc.dump(2) + "\n";
}

std::optional<Map> decodeDefaultsDocument(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Map out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& v = it.value();
    if (v.is_boolean()) {
      out.emplace(it.key(), v.get<bool>());
    } else if (v.is_number_integer()) {
      // Values above the signed range do not come from this store; keep them as doubles.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        out.emplace(it.key(), static_cast<double>(v.get<std::uint64_t>()));
      else
        out.emplace(it.key(), v.get<std::int64_t>());
    } else if (v.is_number_float()) {
      out.emplace(it.key(), v.get<double>());
    } else if (v.is_string()) {
      out.emplace(it.key(), v.get<std::string>());
    } else if (v.is_array()) {
      std::vector<std::string> items;
      for (const auto& e : v) {
        if (!e.is_string()) return std::nullopt;
        items.push_back(e.get<std::string>());
      }
      out.emplace(it.key(), std::move(items));
    } else if (v.is_object() && v.size() == 1 && v.contains("data") && v["data"].is_string()) {
      auto bytes = base64Decode(v["data"].get<std::string>());
      if (!bytes) return std::nullopt;
      out.emplace(it.key(), std::move(*bytes));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::shared_ptr<UserDefaults> UserDefaults::makeInMemory() { return std::make_shared<InMemoryUserDefaults>(); }

std::shared_ptr<UserDefaults> UserDefaults::openFile(std::filesystem::path path) {
  int error = 0;
  auto bytes = readWholeFile(path, &error);
  Map initial;
  if (bytes) {
    if (auto decoded = decodeDefaultsDocument(asText(*bytes))) {
      initial = std::move(*decoded);
    } else {
      auto aside = path;
      aside += ".corrupt-" + Clock::system().now().iso8601();
      std::error_code ec;
      std::filesystem::rename(path, aside, ec);
      defaultsLogger().error("defaults_unreadable path=%{public}s kept_as=%{public}s",
                             {path.string(), ec ? std::string("(rename failed)") : aside.string()});
    }
  } else if (error != ENOENT) {
    defaultsLogger().error("defaults_open_failed path=%{public}s errno=%d", {path.string(), error});
  }
  return std::make_shared<FileUserDefaults>(std::move(path), std::move(initial));
}

std::filesystem::path UserDefaults::defaultFilePath(std::string_view bundleIdentifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".config";
  else
    base = "/tmp";
  return base / std::string(bundleIdentifier) / "defaults.json";
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  std::lock_guard lock(gStandardMutex);
  if (!gStandard) gStandard = makeInMemory();
  return gStandard;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
  std::lock_guard lock(gStandardMutex);
  gStandard = std::move(defaults);
}

std::optional<DefaultsValue> UserDefaults::object(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (auto it = arguments_.find(key); it != arguments_.end()) return it->second;
  if (auto it = persistent_.find(key); it != persistent_.end()) return it->second;
  return std::nullopt;
}

bool UserDefaults::boolValue(std::string_view key) const {
  auto v = object(key);
  if (!v) return false;
  if (auto* b = std::get_if<bool>(&*v)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return *i != 0;
  if (auto* d = std::get_if<double>(&*v)) return *d != 0;
  if (auto* s = std::get_if<std::string>(&*v)) {
    std::string lower;
    for (char c : *s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "yes" || lower == "true") return true;
    auto n = parseNumber(*s);
    return n && *n != 0;
  }
  return false;
}

std::optional<bool> UserDefaults::storedBool(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto* b = std::get_if<bool>(&*v)) return *b;
  return std::nullopt;
}

double UserDefaults::doubleValue(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (auto* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&*v)) return *d;
  if (auto* s = std::get_if<std::string>(&*v)) return parseNumber(*s).value_or(0);
  return 0;
}

std::int64_t UserDefaults::integerValue(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (auto* i = std::get_if<std::int64_t>(&*v)) return *i;
  double d = doubleValue(key);
  if (!(d > -9.2e18 && d < 9.2e18)) return 0;
  return static_cast<std::int64_t>(d);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*v)) return *s;
  return std::nullopt;
}

std::optional<Bytes> UserDefaults::data(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto* b = std::get_if<Bytes>(&*v)) return *b;
  return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto* a = std::get_if<std::vector<std::string>>(&*v)) return *a;
  return std::nullopt;
}

std::vector<std::string> UserDefaults::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : persistent_) out.push_back(k);
  for (const auto& [k, v] : arguments_)
    if (!persistent_.contains(k)) out.push_back(k);
  return out;
}

void UserDefaults::change(const std::function<bool(Map&)>& edit) {
  std::lock_guard order(writeMutex_);
  Map snapshot;
  {
    std::lock_guard lock(mutex_);
    if (!edit(persistent_)) return;
    snapshot = persistent_;
  }
  persist(snapshot);
}

void UserDefaults::set(std::string_view key, DefaultsValue value) {
  change([&](Map& m) {
    auto it = m.find(key);
    if (it != m.end() && it->second == value) return false;
    m.insert_or_assign(std::string(key), std::move(value));
    return true;
  });
}

void UserDefaults::remove(std::string_view key) {
  change([&](Map& m) {
    auto it = m.find(key);
    if (it == m.end()) return false;
    m.erase(it);
    return true;
  });
}

void UserDefaults::setArgument(std::string_view key, DefaultsValue value) {
  std::lock_guard lock(mutex_);
  arguments_.insert_or_assign(std::string(key), std::move(value));
}

void UserDefaults::removeArgument(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto it = arguments_.find(key); it != arguments_.end()) arguments_.erase(it);
}

}  // namespace lq

#include "central/bluez/object_cache.hpp"

namespace central::bluez {
namespace {

bool is_below(std::string_view path, std::string_view ancestor) {
  return path.size() > ancestor.size() && path.starts_with(ancestor) && path[ancestor.size()] == '/';
}

}  // namespace

void ObjectCache::add_interfaces(const std::string& path, Interfaces added) {
  auto& interfaces = objects_[path];
  for (auto& [name, properties] : added) interfaces[name] = std::move(properties);
}

void ObjectCache::remove_interfaces(const std::string& path, const std::vector<std::string>& removed) {
  auto object = objects_.find(path);
  if (object == objects_.end()) return;
  for (const auto& name : removed) {
    if (auto it = object->second.find(name); it != object->second.end()) object->second.erase(it);
  }
  if (object->second.empty()) objects_.erase(object);
}

void ObjectCache::change_properties(const std::string& path, std::string_view interface, const Properties& changed,
                                    const std::vector<std::string>& invalidated) {
  auto object = objects_.find(path);
  if (object == objects_.end()) return;
  auto properties = object->second.find(interface);
  if (properties == object->second.end()) return;
  for (const auto& [name, value] : changed) properties->second.insert_or_assign(name, value);
  for (const auto& name : invalidated) {
    if (auto it = properties->second.find(name); it != properties->second.end()) properties->second.erase(it);
  }
}

std::vector<std::string> ObjectCache::paths_with(std::string_view interface, std::string_view below) const {
  std::vector<std::string> paths;
  for (const auto& [path, interfaces] : objects_) {
    if (!below.empty() && !is_below(path, below)) continue;
    if (interfaces.contains(interface)) paths.push_back(path);
  }
  return paths;
}

const Properties* ObjectCache::find(std::string_view path, std::string_view interface) const {
  auto object = objects_.find(path);
  if (object == objects_.end()) return nullptr;
  auto properties = object->second.find(interface);
  return properties == object->second.end() ? nullptr : &properties->second;
}

std::optional<std::string> ObjectCache::ancestor_with(std::string_view path, std::string_view interface) const {
  for (;;) {
    if (find(path, interface)) return std::string(path);
    const auto slash = path.rfind('/');
    if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
    path = path.substr(0, slash);
  }
}

}  // namespace central::bluez

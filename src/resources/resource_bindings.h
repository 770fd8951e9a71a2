#pragma once

namespace me {
// The class ResourceObject, which every resource class derives from.
void register_resource_class();
// The definitions and cache tables of every kind, and System.cache_resource.
void register_resource_bindings();
}  // namespace me

#include "ddscxx/core/entity.hpp"

#include <cstring>

namespace dds::core {

dds_instance_handle_t Entity::instance_handle() const {
  dds_instance_handle_t handle = 0;
  detail::check(dds_get_instance_handle(native_handle(), &handle));
  return handle;
}

Guid Entity::guid() const {
  dds_guid_t native{};
  detail::check(dds_get_guid(native_handle(), &native));
  Guid guid{};
  static_assert(sizeof(native.v) == std::tuple_size<Guid>::value, "a GUID has 16 bytes");
  std::memcpy(guid.data(), native.v, guid.size());
  return guid;
}

namespace detail {

void EntityNode::delete_entity() {
  if (handle_ != 0) {
    // A parent deleted through the C API may have taken this entity with it; the
    // ALREADY_DELETED result then is expected and harmless.
    dds_delete(handle_);
    handle_ = 0;
  }
}

}  // namespace detail
}  // namespace dds::core

/*
 * Creates guard conditions and wait sets in the C library under a participant, each node holding a
 * participant reference so the participant outlives them; every C call's error return becomes the
 * mapped dds::core exception.
 */
#include "ddscxx/core/waitset.hpp"

namespace dds::core::cond {

GuardCondition::GuardCondition(const domain::DomainParticipant& owner) {
  // reference() throws NullReferenceError for a nil owner before any C entity is created.
  std::vector<std::shared_ptr<const void>> dependencies{owner.reference()};
  node_ = detail::adopt(detail::check(dds_create_guardcondition(owner.native_handle())), std::move(dependencies));
}

void GuardCondition::trigger_value(bool value) { detail::check(dds_set_guardcondition(native_handle(), value)); }

bool GuardCondition::trigger_value() const {
  bool triggered = false;
  detail::check(dds_read_guardcondition(native_handle(), &triggered));
  return triggered;
}

WaitSet::WaitSet(const domain::DomainParticipant& owner) {
  std::vector<std::shared_ptr<const void>> dependencies{owner.reference()};
  node_ = detail::adopt(detail::check(dds_create_waitset(owner.native_handle())), std::move(dependencies));
}

void WaitSet::attach_condition(const Entity& condition) {
  detail::check(dds_waitset_attach(native_handle(), condition.native_handle(), 0));
}

int32_t WaitSet::wait(const Duration& timeout) {
  // No buffer is passed for attachment values, so only the count of triggered conditions returns.
  return detail::check(dds_waitset_wait(native_handle(), nullptr, 0, timeout.to_native()));
}

}  // namespace dds::core::cond

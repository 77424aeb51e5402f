#include "backend/auth_guard.h"

#include "backend/crypto.h"

namespace morv::backend {

namespace {

// Holds one hashing slot for its lifetime.
class Slot {
 public:
  explicit Slot(std::counting_semaphore<64>& slots) : slots_(slots) { slots_.acquire(); }
  ~Slot() { slots_.release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::counting_semaphore<64>& slots_;
};

}  // namespace

PasswordHasher::PasswordHasher(size_t at_once)
    : slots_(static_cast<std::ptrdiff_t>(at_once)), decoy_(hash_password(random_token())) {}

std::string PasswordHasher::hash(std::string_view password) {
  const Slot slot(slots_);
  return hash_password(password);
}

bool PasswordHasher::verify(std::string_view password, std::string_view stored) {
  const Slot slot(slots_);
  return verify_password(password, stored);
}

void PasswordHasher::verify_decoy(std::string_view password) {
  verify(password, decoy_);
}

AuthGuard::AuthGuard(const Settings& settings)
    : sign_in(settings.sign_in_limit),
      account_sign_in(settings.account_sign_in_limit),
      recover(settings.recover_limit),
      verify(settings.verify_limit),
      email(settings.email_limit),
      hasher(settings.password_hashes) {}

}  // namespace morv::backend

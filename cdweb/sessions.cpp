#include "cdweb/sessions.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(HEX[bytes[i] >> 4]);
    out.push_back(HEX[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

bool session_keys_init(SessionKeys* keys) { return RAND_bytes(keys->secret, sizeof keys->secret) == 1; }

std::string new_session_id() {
  unsigned char id[16];
  if (RAND_bytes(id, sizeof id) != 1) throw std::runtime_error("no random bytes for a session id");
  return hex(id, sizeof id);
}

bool session_id_valid(const std::string& sid) {
  return sid.size() == 32 &&
         std::all_of(sid.begin(), sid.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string session_token(const SessionKeys& keys, const std::string& sid) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), keys.secret, sizeof keys.secret, reinterpret_cast<const unsigned char*>(sid.data()), sid.size(),
       mac, &n);
  return hex(mac, std::min<unsigned>(n, 16));
}

bool session_token_ok(const SessionKeys& keys, const std::string& sid, const std::string& token) {
  return session_id_valid(sid) && equal_constant_time(session_token(keys, sid), token);
}

bool equal_constant_time(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}

// Callers' sessions without a table: nothing a client does can fill,
// reset or evict anything.
//
// A session is a random 128-bit id (32 hex digits) in the caller's cookie.
// Its form token is the HMAC-SHA256 of the id under a secret the server
// draws at start, so the server checks a token by computing it again. A
// page of another site can make the browser send the cookie but can read
// neither the cookie nor the token, so it cannot forge an order form; a
// client inventing ids gets tokens for ids of its own only. Forms made
// before a restart answer "expired", as the secret changed.
#pragma once

#include <string>

struct SessionKeys {
  unsigned char secret[32];
};

// Draws a new secret; false when the system gives no random bytes.
bool session_keys_init(SessionKeys* keys);

// A fresh session id.
std::string new_session_id();

// True for 32 lower-case hex digits, the shape new_session_id gives.
bool session_id_valid(const std::string& sid);

// The form token of a session id.
std::string session_token(const SessionKeys& keys, const std::string& sid);

// True when sid is a valid id and token is its token (compared in constant
// time).
bool session_token_ok(const SessionKeys& keys, const std::string& sid, const std::string& token);

bool equal_constant_time(const std::string& a, const std::string& b);

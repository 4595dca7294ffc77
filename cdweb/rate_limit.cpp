#include "cdweb/rate_limit.h"

#include <algorithm>

RateLimit::RateLimit(int burst, int interval_ms, std::size_t table_max)
    : burst_(burst), interval_(interval_ms / 1000.0), table_max_(table_max) {
  overflow_.tokens = burst_;
}

void RateLimit::refill(Bucket* b, double now) const {
  b->tokens = std::min(burst_, b->tokens + (interval_ > 0 ? (now - b->at) / interval_ : burst_));
  b->at = now;
}

bool RateLimit::expired(const Bucket& b, double now) const {
  return interval_ <= 0 || b.tokens + (now - b.at) / interval_ >= burst_;
}

RateLimit::Bucket* RateLimit::bucket(const std::string& key, double now) {
  auto it = table_.find(key);
  if (it != table_.end()) return &it->second;
  if (table_.size() >= table_max_ && now - last_sweep_ >= 1.0) {
    last_sweep_ = now;
    std::erase_if(table_, [&](const auto& entry) { return expired(entry.second, now); });
  }
  if (table_.size() >= table_max_) return &overflow_;
  Bucket& fresh = table_[key];
  fresh.tokens = burst_;
  fresh.at = now;
  return &fresh;
}

bool RateLimit::take(const std::string& key, double now, int* retry_seconds) {
  std::lock_guard<std::mutex> hold(m_);
  Bucket* b = bucket(key, now);
  refill(b, now);
  if (b->tokens >= 1.0) {
    b->tokens -= 1.0;
    return true;
  }
  *retry_seconds = static_cast<int>((1.0 - b->tokens) * interval_) + 1;
  return false;
}

bool RateLimit::allows(const std::string& key, double now, int* retry_seconds) {
  std::lock_guard<std::mutex> hold(m_);
  auto it = table_.find(key);
  if (it == table_.end() && table_.size() < table_max_) return true;
  Bucket b = it != table_.end() ? it->second : overflow_;
  refill(&b, now);
  if (b.tokens >= 1.0) return true;
  *retry_seconds = static_cast<int>((1.0 - b.tokens) * interval_) + 1;
  return false;
}

std::size_t RateLimit::size() {
  std::lock_guard<std::mutex> hold(m_);
  return table_.size();
}

/*
 * Keeps the start and the end of a long stream in bounded memory. Write fills the head first, then
 * sends the rest through ScanFailureLines, which cuts it into lines for RecordScannedLine, and
 * into a ring that overwrites its oldest bytes. Excerpt offsets count from the end of the head, as
 * tail_written_ does, so String can tell which excerpts begin in the part the ring has lost.
 */
#include "cli/internal/checkexec/capped_log.h"

#include <algorithm>

#include "core/encoding/utf8.h"

namespace vn::checkexec {

bool IsFailureExcerptLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  if (t.empty()) return false;
  if (t.find("--- FAIL:") != std::string_view::npos) return true;
  // The tab or colon is part of the match, so "FAILED" or a bare "FAIL" is no failure line.
  for (std::string_view p : {"FAIL\t", "FAIL:", "panic:", "fatal error:",
                             "AssertionError"}) {
    if (t.starts_with(p)) return true;
  }
  return false;
}

void CappedBuffer::Write(std::string_view data) {
  if (head_.size() < kHeadBytes) {
    size_t n = std::min(kHeadBytes - head_.size(), data.size());
    head_.append(data.substr(0, n));
    data.remove_prefix(n);
  }
  if (data.empty()) return;
  if (tail_.empty()) tail_.assign(kTailBytes, '\0');
  // The scan comes before the count grows and before data is cut to the ring's size: it needs the
  // offset of the first byte, and it must see lines that one large write drops at once.
  ScanFailureLines(data, tail_written_);
  tail_written_ += static_cast<int64_t>(data.size());
  if (data.size() > kTailBytes) data = data.substr(data.size() - kTailBytes);
  while (!data.empty()) {
    size_t n = std::min(kTailBytes - next_, data.size());
    std::copy_n(data.data(), n, tail_.data() + next_);
    // Once the ring has filled, next_ is both the next slot to write and the oldest byte kept.
    next_ = (next_ + n) % kTailBytes;
    data.remove_prefix(n);
  }
}

void CappedBuffer::ScanFailureLines(std::string_view piece, int64_t offset) {
  auto append_partial = [&](std::string_view bytes) {
    size_t room = kPartialLimit - partial_.size();
    if (bytes.size() > room) {
      partial_.append(bytes.substr(0, room));
      partial_clip_ = true;
    } else {
      partial_.append(bytes);
    }
  };
  while (!piece.empty() && excerpt_bytes_ < kExcerptBudget) {
    size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      if (partial_.empty() && !partial_clip_) partial_offset_ = offset;
      append_partial(piece);
      return;
    }
    std::string_view line = piece.substr(0, nl + 1);
    if (!partial_.empty() || partial_clip_) {
      append_partial(line);
      std::string done = std::move(partial_);
      partial_.clear();
      partial_clip_ = false;
      RecordScannedLine(done, partial_offset_);
    } else {
      RecordScannedLine(line, offset);
    }
    piece.remove_prefix(nl + 1);
    offset += static_cast<int64_t>(nl + 1);
  }
}

void CappedBuffer::RecordScannedLine(std::string_view line, int64_t offset) {
  if (excerpt_bytes_ >= kExcerptBudget) return;
  // The count of nine takes in the failure line itself; another failure line among the followers
  // starts it afresh.
  if (IsFailureExcerptLine(line)) keep_following_ = kLinesAfterFailure + 1;
  if (keep_following_ < 1) return;
  --keep_following_;
  std::string text(line);
  if (text.empty() || text.back() != '\n') text += '\n';
  if (excerpt_bytes_ + text.size() > kExcerptBudget) {
    // Marking the budget as spent ends all recording, even of a shorter line that would still fit.
    excerpt_bytes_ = kExcerptBudget;
    return;
  }
  excerpt_bytes_ += text.size();
  excerpts_.push_back({offset, std::move(text)});
}

std::string CappedBuffer::String() const {
  if (tail_written_ == 0) return head_;
  if (tail_written_ <= static_cast<int64_t>(kTailBytes)) {
    return head_ + tail_.substr(0, static_cast<size_t>(tail_written_));
  }
  const int64_t omitted = tail_written_ - static_cast<int64_t>(kTailBytes);
  std::string out = head_;
  out += "\n[check log truncated: " + std::to_string(omitted) +
         " bytes omitted]\n";
  bool any = std::any_of(excerpts_.begin(), excerpts_.end(),
                         [&](const Excerpt& e) { return e.offset < omitted; });
  if (any) {
    out += "[captured failure lines from omitted log]\n";
    for (const auto& e : excerpts_) {
      if (e.offset < omitted) out += e.text;
    }
    out += "[end captured failure lines]\n";
  }
  // Oldest bytes first: from next_ to the end of the ring, then from its start up to next_.
  out.append(tail_, next_, std::string::npos);
  out.append(tail_, 0, next_);
  return out;
}

}  // namespace vn::checkexec

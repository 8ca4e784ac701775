#pragma once
// The stored text of a paper document whose event log only grows. Events that
// are already saved never change, so their text is kept and reused; a save
// serialises the rest of the document and the new events only. The result is
// byte for byte what write_json gives for the whole document.
#include <cstddef>
#include <string>

#include "core/json.hpp"

namespace qv::paper {

class DocumentText {
 public:
  // write_json(doc), where the first `settled` events of doc["events"] are final:
  // they are the events of every earlier call's document up to its own settled
  // count. A document of another shape is written whole.
  std::string write(const Json& doc, std::size_t settled);

  // Forgets the kept text, for a document that is not a continuation.
  void clear();

  std::size_t kept_events() const { return count_; }

 private:
  std::string events_;  // the kept events' texts joined by ", "
  std::size_t count_ = 0;
};

}  // namespace qv::paper

#include "paper/document_text.hpp"

namespace qv::paper {

void DocumentText::clear() {
  events_.clear();
  count_ = 0;
}

std::string DocumentText::write(const Json& doc, std::size_t settled) {
  const Json::object_t* object = doc.is_object() ? &doc.get_ref<const Json::object_t&>() : nullptr;
  const auto log = object != nullptr ? object->find("events") : Json::object_t::const_iterator{};
  if (object == nullptr || log == object->end() || !log->second.is_array()) {
    clear();
    return write_json(doc);
  }
  const Json& events = log->second;
  if (settled > events.size()) settled = events.size();
  if (settled < count_) clear();  // a shorter log than the kept one: start over
  for (; count_ < settled; ++count_) {
    if (count_ > 0) events_ += ", ";
    events_ += write_json(events[count_]);
  }

  // The rest of the document in write_json's own layout: ", " between items, ": "
  // after keys.
  std::string tail;
  for (std::size_t i = count_; i < events.size(); ++i) {
    if (i > 0) tail += ", ";
    tail += write_json(events[i]);
  }
  std::string head, rest;
  bool past_log = false, first = true;
  for (const auto& [key, value] : *object) {
    std::string& out = past_log ? rest : head;
    if (!first) out += ", ";
    first = false;
    out += write_json(Json(key));
    out += ": ";
    if (&value == &events) {
      out += '[';
      past_log = true;
    } else {
      out += write_json(value);
    }
  }
  std::string text;
  text.reserve(head.size() + events_.size() + tail.size() + rest.size() + 3);
  text += '{';
  text += head;
  text += events_;
  text += tail;
  text += ']';
  text += rest;
  text += '}';
  return text;
}

}  // namespace qv::paper

/*
 * Backs user_list with three stores: records_ in list order, deleted ones included, each field a
 * place in one of sources_; slots_, a linear-probing index from name hash to position; and
 * sources_, whose entry 0 is an arena of copies that only grows and whose others are kept file
 * texts. Loading records places without copying, while add, set and rename copy into the arena.
 * Erasing leaves a blank record and a deleted slot, and records_ is never compacted, so positions
 * stay valid.
 */
#include "userlist/user_list.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <new>

namespace rk {
namespace {

// Positions are stored one above the index, leaving 0 for a never-used slot and all ones for a
// deleted one.
constexpr std::uint32_t empty_slot = 0;
constexpr std::uint32_t deleted_slot = 0xffffffff;

// Places are 32-bit: a text past that is more than the list can hold, which
// ends the run as any other want of memory does.
[[noreturn]] void too_large() {
  // The installed new handler runs first; if it returns, bad_alloc is thrown.
  if (std::new_handler handler = std::get_new_handler()) handler();
  throw std::bad_alloc();
}

// The slots for that many users: at least twice as many, a power of two.
std::size_t slots_for(std::size_t users) {
  // For example 20 users: 16 and 32 are below 40, so 64 slots; no users give 16.
  std::size_t size = 16;
  while (size < users * 2) size *= 2;
  return size;
}

// The users a file's load leaves room for, added later in the run.
std::size_t with_headroom(std::size_t users) { return users + users / 64 + 16; }

}  // namespace

std::uint32_t user_list::hash_of(std::string_view name) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

std::optional<user_list::source_id> user_list::keep(file_bytes text) {
  // Ids are 8-bit with 0xff marking deleted names, so they run 0 to 254; a text must stay below
  // absent, the length that marks a missing field.
  if (sources_.size() >= deleted) return std::nullopt;
  if (text.size() >= absent) too_large();
  sources_.push_back(std::move(text));
  return static_cast<source_id>(sources_.size() - 1);
}

bool user_list::holds_in(source_id source, std::string_view text) const {
  std::string_view all = text_of(source);
  // std::less_equal orders any pointers, so a view from outside the source is compared without
  // undefined behaviour.
  return std::less_equal<>{}(all.data(), text.data()) &&
         std::less_equal<>{}(text.data() + text.size(), all.data() + all.size());
}

void user_list::put(record& r, field_index i, source_id source, field text) {
  if (!text) {
    r.fields[i] = place{};
    r.sources[i] = copies;
    return;
  }
  if (source == copies || !holds_in(source, *text)) {
    file_bytes& arena = sources_[copies];
    // Written as a subtraction so it cannot wrap, and this check keeps the arena below absent.
    // Example: a 100-byte arena takes 10 bytes at offset 100.
    if (text->size() >= absent - arena.size()) too_large();
    // The text may lie in the arena itself, which grows under it.
    std::string copy(*text);
    auto offset = static_cast<std::uint32_t>(arena.size());
    arena.insert(arena.end(), copy.begin(), copy.end());
    r.fields[i] = place{offset, static_cast<std::uint32_t>(copy.size())};
    r.sources[i] = copies;
    return;
  }
  r.fields[i] = place{static_cast<std::uint32_t>(text->data() - text_of(source).data()),
                      static_cast<std::uint32_t>(text->size())};
  r.sources[i] = source;
}

void user_list::place_in(record& r, field_index i, source_id source, field text) const {
  // Unlike put, an absent text leaves the field as it was, which is how update keeps what a file
  // line leaves out.
  if (!text) return;
  r.fields[i] = place{static_cast<std::uint32_t>(text->data() - sources_[source].data()),
                      static_cast<std::uint32_t>(text->size())};
  r.sources[i] = source;
}

bool user_list::probe(std::string_view name, std::uint32_t hash, std::size_t& at) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t free = slots_.size();
  // Linear probing: the first deleted slot seen is kept for an insertion, and the loop ends only
  // at an empty slot, which the half-full rule keeps. Hashes are compared before names, so a slot
  // with another hash reads no record.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const slot& s = slots_[i];
    if (s.position == empty_slot) {
      at = free == slots_.size() ? i : free;
      return false;
    }
    if (s.position == deleted_slot) {
      if (free == slots_.size()) free = i;
    } else if (s.hash == hash && text_at(records_[s.position - 1], name_at) == name) {
      at = i;
      return true;
    }
  }
}

std::size_t user_list::slot_of(std::string_view name, std::uint32_t hash) const {
  std::size_t at = 0;
  return !slots_.empty() && probe(name, hash, at) ? at : slots_.size();
}

void user_list::insert_slot(std::uint32_t hash, std::uint32_t position) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  // Takes the first empty or deleted slot without looking for the name: callers make sure it is
  // not there.
  while (slots_[i].position != empty_slot && slots_[i].position != deleted_slot) {
    i = (i + 1) & mask;
  }
  if (slots_[i].position == empty_slot) ++used_slots_;
  slots_[i] = slot{position + 1, hash};
}

// Room for more: once the table would be over half full it is rebuilt,
// without its deleted slots, at least twice the size of the live users.
void user_list::make_room(std::size_t more) {
  // Example: 32 slots with 15 used take one more (16 * 2 = 32) but not two; a rebuild is sized by
  // live users, dropping deleted slots.
  if ((used_slots_ + more) * 2 <= slots_.size()) return;
  std::size_t size = slots_for(live_ + more);
  std::vector<slot> old(size, slot{empty_slot, 0});
  old.swap(slots_);
  used_slots_ = 0;
  for (const slot& s : old) {
    if (s.position != empty_slot && s.position != deleted_slot) {
      insert_slot(s.hash, s.position - 1);
    }
  }
}

void user_list::expect(std::size_t more) {
  records_.reserve(records_.size() + with_headroom(more));
  make_room(more);
}

std::size_t user_list::memory_for(std::size_t users) {
  return with_headroom(users) * sizeof(record) + slots_for(users) * sizeof(slot);
}

void user_list::append(const record& r, std::uint32_t hash, std::size_t at) {
  if (records_.size() >= deleted_slot - 1) too_large();
  records_.push_back(r);
  if (slots_[at].position == empty_slot) ++used_slots_;
  slots_[at] = slot{static_cast<std::uint32_t>(records_.size()), hash};
  ++live_;
}

user_list::record* user_list::next_in_order(std::string_view name) {
  if (next_in_order_ >= records_.size()) return nullptr;
  record& r = records_[next_in_order_];
  // A deleted record or another name leaves the cursor where it is and lets load use the index; a
  // file listing users in list order finds each one here.
  if (is_deleted(r) || text_at(r, name_at) != name) return nullptr;
  ++next_in_order_;
  return &r;
}

bool user_list::load(source_id source, const user& fields, bool adding) {
  if (adding) {
    // Room is made before probing, so the slot probe returns is still the one append fills.
    make_room(1);
    load_hashed(source, fields, hash_of(fields.name));
    return true;
  }
  // Only addresses of known users: a file in list order needs no hashing.
  if (record* known = next_in_order(fields.name)) {
    update(*known, source, fields);
    return true;
  }
  std::size_t at = slot_of(fields.name, hash_of(fields.name));
  if (at == slots_.size()) return false;
  // The stored position is the found index plus one, so the cursor now expects the record after
  // this one.
  next_in_order_ = slots_[at].position;
  update(records_[slots_[at].position - 1], source, fields);
  return true;
}

void user_list::load_all(source_id source, std::span<const user> records, bool adding) {
  if (!adding) {
    for (const user& fields : records) load(source, fields, false);
    return;
  }
  // Sized once for the whole span, so slots_ is not reallocated and the prefetched addresses stay
  // those load_hashed probes.
  make_room(records.size());
  std::uint32_t hashes[64];
  for (std::size_t start = 0; start < records.size(); start += std::size(hashes)) {
    std::size_t count = std::min(std::size(hashes), records.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      hashes[i] = hash_of(records[start + i].name);
      __builtin_prefetch(&slots_[hashes[i] & (slots_.size() - 1)]);
    }
    for (std::size_t i = 0; i < count; ++i) load_hashed(source, records[start + i], hashes[i]);
  }
}

// Adds a user read from a file, or updates it when its name came before; the
// index has room for it.
void user_list::load_hashed(source_id source, const user& fields, std::uint32_t hash) {
  std::size_t at = 0;
  // A name seen before is updated: fields present replace, absent ones stay.
  if (probe(fields.name, hash, at))
    return update(records_[slots_[at].position - 1], source, fields);
  record r;
  place_in(r, name_at, source, fields.name);
  place_in(r, hash_at, source, fields.hash);
  place_in(r, sys_user_at, source, fields.sys_user);
  place_in(r, email_at, source, fields.email);
  append(r, hash, at);
}

void user_list::update(record& r, source_id source, const user& fields) {
  place_in(r, hash_at, source, fields.hash);
  place_in(r, sys_user_at, source, fields.sys_user);
  place_in(r, email_at, source, fields.email);
}

std::optional<user> user_list::find(std::string_view name) const {
  std::size_t at = slot_of(name, hash_of(name));
  if (at == slots_.size()) return std::nullopt;
  return view_of(records_[slots_[at].position - 1]);
}

bool user_list::add(std::string_view name) {
  // Before probing, as in load; the name is copied because it may lie anywhere.
  make_room(1);
  std::uint32_t hash = hash_of(name);
  std::size_t at = 0;
  if (probe(name, hash, at)) return false;
  record r;
  put(r, name_at, copies, name);
  append(r, hash, at);
  return true;
}

void user_list::set(std::string_view name, user_field which, std::string_view value) {
  std::size_t at = slot_of(name, hash_of(name));
  // An unknown name is ignored; each value is a fresh copy in the arena.
  if (at == slots_.size()) return;
  field_index i = which == user_field::hash ? hash_at
                  : which == user_field::sys_user ? sys_user_at
                                                  : email_at;
  put(records_[slots_[at].position - 1], i, copies, value);
}

bool user_list::erase(std::string_view name) {
  std::size_t at = slot_of(name, hash_of(name));
  if (at == slots_.size()) return false;
  record& r = records_[slots_[at].position - 1];
  // The record stays in records_ as a blank marked deleted, so other positions and the list order
  // hold; the deleted slot still counts as used until make_room rebuilds.
  r = record{};
  r.sources[name_at] = deleted;
  slots_[at].position = deleted_slot;
  --live_;
  return true;
}

void user_list::rename(std::string_view old_name, std::string_view new_name) {
  std::size_t at = slot_of(old_name, hash_of(old_name));
  if (at == slots_.size()) return;
  std::uint32_t position = slots_[at].position - 1;
  // The user keeps its record, and so its place in list order; only its slot moves to the new
  // name's hash.
  slots_[at].position = deleted_slot;
  record& r = records_[position];
  put(r, name_at, copies, new_name);
  // The deleted slot still counts as used, so there is room for this one.
  insert_slot(hash_of(new_name), position);
  // insert_slot may have taken an empty slot, so the table is rebuilt if that took it past half
  // full.
  make_room(0);
}

}  // namespace rk

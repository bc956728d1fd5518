// The two renderings for `show` of the role configuration that the configuration read
// answers (decoded by olkd_proto::decode_answer): readable text and one JSON object.
// Pure: no I/O.
#ifndef OLKD_ROLE_CONFIG_H
#define OLKD_ROLE_CONFIG_H

#include "olkd_role_text.h"

#include "olkd_config_text.hpp"

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace olkd_role {

// Text appended to in place, as `show` makes it: a piece whose length is known where it
// is written is copied without a call.
class text_buffer
{
  public:
    void put(std::string_view piece)
    {
        if (piece.size() > text_.size() - used_)
            grow(piece.size());
        std::memcpy(text_.data() + used_, piece.data(), piece.size());
        used_ += piece.size();
    }
    void put(char c) { put(std::string_view(&c, 1)); }
    std::string_view text() const { return {text_.data(), used_}; }
    void clear() { used_ = 0; }
    // The text, which the buffer then no longer holds.
    std::string take()
    {
        text_.resize(used_);
        used_ = 0;
        return std::move(text_);
    }

  private:
    // Room for `more` bytes after the text.
    void grow(size_t more);

    std::string text_;
    size_t used_ = 0;
};

// `show` written as the answers are read: the distribution line, each role, each
// component group, as text or as one JSON object with "distribution", "pending",
// "roles" and, when any was read, "component_groups" (ending with a line end). Into
// `out` in pieces as it goes, or, without one, kept until finish().
class show_writer : public olkd_proto::config_visitor {
  public:
    explicit show_writer(bool json, std::ostream *out = nullptr);
    void distribution(bool on, bool pending) override;
    void role(const olkd_proto::role_entry &entry) override;
    void group(const olkd_proto::group_entry &entry) override;
    // Ends the text; what was not written out yet.
    std::string finish();

  private:
    void end_roles();
    void flush(bool all);

    bool json_;
    std::ostream *out_;
    text_buffer text_;
    size_t roles_ = 0, groups_ = 0;
    bool roles_ended_ = false;
};

// `show` as text: the distribution line, each role, each component group.
std::string render_text(const olkd_proto::config_answer &config);

// `show --json`: one JSON object with "distribution", "pending", "roles" and, when
// they were read, "component_groups"; ends with a line end.
std::string render_json(const olkd_proto::config_answer &config);

} // namespace olkd_role

#endif // OLKD_ROLE_CONFIG_H

// The two renderings for `show` of the role configuration that the configuration read
// answers (decoded by olkd_proto::decode_answer): readable text and one JSON object.
// Pure: no I/O.
#ifndef OLKD_ROLE_CONFIG_H
#define OLKD_ROLE_CONFIG_H

#include "olkd_role_text.h"

#include "olkd_config_text.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace olkd_role {

// Text appended to in place, as `show` makes it: a piece whose length is known where it
// is written is copied without a call. Its room is memory of its own that nothing
// touches before the text is written there, grown in place where it can be, so that
// room made for a long text costs only the pages the text fills.
class text_buffer
{
  public:
    text_buffer() = default;
    ~text_buffer() { std::free(data_); }
    text_buffer(const text_buffer &) = delete;
    text_buffer &operator=(const text_buffer &) = delete;

    void put(std::string_view piece)
    {
        if (piece.size() > room_ - used_)
            grow(std::max(2 * room_, used_ + piece.size()));
        std::memcpy(data_ + used_, piece.data(), piece.size());
        used_ += piece.size();
    }
    void put(char c) { put(std::string_view(&c, 1)); }
    // Room for `more` bytes after the text, so that it need not grow while they come.
    void reserve(size_t more)
    {
        if (more > room_ - used_)
            grow(used_ + more);
    }
    std::string_view text() const { return {data_, used_}; }
    void clear() { used_ = 0; }

  private:
    // Room for `bytes` in all.
    void grow(size_t bytes);

    char *data_ = nullptr;
    size_t room_ = 0;
    size_t used_ = 0;
};

// A JSON string of `text`, appended to `out`: bytes that are not UTF-8 as U+FFFD.
void put_json_text(text_buffer &out, std::string_view text);

// `show` written as the answers are read: the distribution line, each role, each
// component group, as text or as one JSON object with "distribution", "pending",
// "holder" (null, or the user, uid and session digits of who holds the pending change),
// "roles" and, when groups are read, "component_groups" (ending with a line end), held
// whole, so that it is written only once every answer has read well.
class show_writer : public olkd_proto::config_visitor {
  public:
    // `groups`: the component groups are read too, and JSON has "component_groups" even
    // when there is none.
    show_writer(bool json, bool groups);
    void distribution(bool on, bool pending,
                      const std::optional<olkd_proto::holder_row> &holder) override;
    void role(const olkd_proto::role_entry &entry) override;
    void group(const olkd_proto::group_entry &entry) override;
    // Room for about `more` bytes of text more.
    void reserve(size_t more) { text_.reserve(more); }
    // Ends the text.
    void finish();
    std::string_view text() const { return text_.text(); }

  private:
    void end_roles();

    bool json_;
    bool with_groups_;
    text_buffer text_;
    size_t roles_ = 0, groups_ = 0;
    bool roles_ended_ = false;
};

// `show` as text: the distribution line, each role, each component group.
std::string render_text(const olkd_proto::config_answer &config);

// `show --json`: one JSON object with "distribution", "pending", "roles" and, with
// `groups` (the whole configuration), "component_groups"; ends with a line end.
std::string render_json(const olkd_proto::config_answer &config, bool groups);

// A JSON string of `text` (bytes that are not UTF-8 as U+FFFD), and a JSON list of such
// strings ("[]" for none).
std::string json_string(std::string_view text);
std::string json_strings(const std::vector<std::string> &items);

} // namespace olkd_role

#endif // OLKD_ROLE_CONFIG_H

// The answers' data, in the blocks it is sent from.
#include "olkd_sim_answer.h"

#include "olkd_wire.h"

#include <algorithm>

namespace olkd_sim {

size_t answer_data::size() const
{
    if (kept_ != nullptr)
        return kept_->size();
    size_t n = 0;
    for (size_t i = 0; i < pieces(); ++i)
        n += piece(i).size();
    return n;
}

answer_data::operator std::string() const
{
    std::string all;
    all.reserve(size());
    for (size_t i = 0; i < pieces(); ++i)
        all += piece(i);
    return all;
}

size_t answer_data::pieces() const
{
    return kept_ != nullptr ? 1 : shared_ ? shared_->size() : 0;
}

std::string_view answer_data::piece(size_t i) const
{
    return kept_ != nullptr ? std::string_view(*kept_) : std::string_view((*shared_)[i]);
}

void answer_writer::append(std::string_view text)
{
    size_ += text.size();
    while (!text.empty()) {
        const size_t room = blocks_.empty()       ? 0
                            : blocks_.size() == 1 ? OLKD_WIRE_CHUNK - blocks_[0].size()
                                                  : kAnswerBlock - blocks_.back().size();
        if (room == 0) {
            blocks_.emplace_back();
            blocks_.back().reserve(blocks_.size() == 1 ? 0 : kAnswerBlock);
            continue;
        }
        const size_t n = std::min(room, text.size());
        blocks_.back().append(text.substr(0, n));
        text.remove_prefix(n);
    }
}

std::shared_ptr<const answer_data::blocks> answer_writer::finish()
{
    return std::make_shared<const answer_data::blocks>(std::move(blocks_));
}

} // namespace olkd_sim

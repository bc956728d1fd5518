// The answers of olkd-sim: a status, and data sent from where it is kept, never copied
// into one string.
#ifndef OLKD_SIM_ANSWER_H
#define OLKD_SIM_ANSWER_H

#include "types.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace olkd_sim {

// An answer longer than one message is made in blocks of this many bytes (a whole
// number of messages), so that it never moves while it grows.
constexpr size_t kAnswerBlock = size_t{1} << 20;

// The data of an answer: none, a text kept whole (a feature answer), or blocks of text
// shared by every answer that sends them (a configuration read kept for the state it
// was read from); either is sent from where it is, without copying. The first block
// holds one message, each further block a whole number of them.
class answer_data {
  public:
    using blocks = std::vector<std::string>;

    answer_data() = default;
    explicit answer_data(std::shared_ptr<const std::string> kept) : kept_(std::move(kept)) {}
    explicit answer_data(std::shared_ptr<const blocks> shared) : shared_(std::move(shared)) {}

    size_t size() const;
    bool empty() const { return size() == 0; }
    // The whole data as one text.
    operator std::string() const;

    // The data in order, piece by piece.
    size_t pieces() const;
    std::string_view piece(size_t i) const;

  private:
    std::shared_ptr<const std::string> kept_;
    std::shared_ptr<const blocks> shared_;
};

// Writes the data of an answer into its blocks: the first of one message, then blocks
// of kAnswerBlock.
class answer_writer {
  public:
    void append(std::string_view text);
    size_t size() const { return size_; }
    std::shared_ptr<const answer_data::blocks> finish();

  private:
    answer_data::blocks blocks_;
    size_t size_ = 0;
};

struct answer {
    int32 status = 0;
    answer_data data;
    bool close = false; // close the connection after the answer
};

} // namespace olkd_sim

#endif // OLKD_SIM_ANSWER_H

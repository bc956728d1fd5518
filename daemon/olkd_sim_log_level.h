// The level of a line of olkd-sim's log: syslog's priorities. A line given to a log_sink
// (olkd_sim_handler.h) may begin with its level as "<N>", as lines written for the
// journal do; a line without one is of level info. The log writer reads the level and
// writes it in the log's format (olkd_sim_log.h).
#ifndef OLKD_SIM_LOG_LEVEL_H
#define OLKD_SIM_LOG_LEVEL_H

#include <string>

namespace olkd_sim {

enum class log_level : char { err = '3', warning = '4', notice = '5', info = '6' };

// The line with its level in front: "<5>text".
inline std::string at_level(log_level level, const std::string &text)
{
    return std::string{'<', static_cast<char>(level), '>'} + text;
}

} // namespace olkd_sim

#endif // OLKD_SIM_LOG_LEVEL_H

// The reports that the kernel tests send the board gadget and expect back,
// and their hex listing for a failure's message.
#pragma once

#include "BoardLink.h"

#include <QByteArray>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace marvik::kerneltest::reports {

// What the gadget answers with in answer mode: digital inputs 1 0 1, analog
// inputs 16 128 255; the options that start it so, and the input report.
inline const QStringList AnswerInputs{QStringLiteral("--inputs"),
                                      QStringLiteral("1 0 1 16 128 255")};
inline const board::IoReportBuffer InputReport{1, 0, 1, 16, 128, 255, 0, 0};

// A different output report for every cycle, in every byte.
inline board::IoReportBuffer OutputFor(int cycle)
{
    board::IoReportBuffer r{};
    for (std::size_t i = 0; i < r.size(); ++i) {
        r[i] = static_cast<std::uint8_t>(cycle * 31 + static_cast<int>(i) * 17 + 1);
    }
    return r;
}

inline QByteArray Hex(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)).toHex(' ');
}
inline QByteArray Hex(const board::IoReportBuffer& r)
{
    return Hex(r.data(), r.size());
}
inline QByteArray Hex(const std::vector<std::uint8_t>& r)
{
    return Hex(r.data(), r.size());
}

} // namespace marvik::kerneltest::reports

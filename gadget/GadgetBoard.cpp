#include "GadgetBoard.h"

#include "BoardIdentity.h"
#include "EventLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace marvik::gadget {

namespace {

using Slot = AsyncTransfers::Slot;
using boardcore::Fault;
using Event = boardcore::Event;

constexpr int EventsPerRead = 4; // FunctionFS queues a few at most

QString ErrnoText(long error)
{
    return QString::fromLocal8Bit(std::strerror(static_cast<int>(error)));
}

Event Now(Event::Kind kind)
{
    Event event;
    event.kind = kind;
    event.time = boardcore::Clock::now();
    return event;
}

} // namespace

std::unique_ptr<GadgetBoard> GadgetBoard::Create(const boardcore::ToolValues& values,
                                                 QString& error)
{
    const GadgetOptions options{values.udc.toStdString(), values.vendorId, values.productId};
    const Arming arming = values.armAhead ? Arming::Ahead : Arming::PerRequest;
    std::string reason;
    std::unique_ptr<GadgetSetup> setup = GadgetSetup::Create(options, reason);
    if (!setup) {
        error = QString::fromStdString(reason);
        return nullptr;
    }
    std::unique_ptr<GadgetBoard> board(new GadgetBoard(std::move(setup), arming));
    if (!board->transfers_.Open()) {
        error = QStringLiteral("no asynchronous I/O context: ") + ErrnoText(errno);
        return nullptr;
    }
    board->ep0Notifier_ =
        std::make_unique<QSocketNotifier>(board->setup_->Ep0(), QSocketNotifier::Read);
    connect(board->ep0Notifier_.get(), &QSocketNotifier::activated, board.get(),
            &GadgetBoard::OnEp0);
    board->transferNotifier_ =
        std::make_unique<QSocketNotifier>(board->transfers_.EventFd(), QSocketNotifier::Read);
    connect(board->transferNotifier_.get(), &QSocketNotifier::activated, board.get(),
            &GadgetBoard::OnTransfers);
    return board;
}

GadgetBoard::GadgetBoard(std::unique_ptr<GadgetSetup> setup, Arming arming)
    : setup_(std::move(setup)), exchange_(arming)
{
}

GadgetBoard::~GadgetBoard()
{
    // In this order: no more events; the board off the bus, which ends the
    // transfers in flight; the transfers collected; then the gadget taken
    // down (files, mount, configfs), which they refer to until then.
    ep0Notifier_.reset();
    transferNotifier_.reset();
    std::string ignored;
    setup_->Unbind(ignored);
    transfers_.Close();
    setup_.reset();
}

bool GadgetBoard::Start(QString& error)
{
    awaitingReady_ = true;
    std::string reason;
    if (!setup_->Bind(reason)) {
        error = QString::fromStdString(reason);
        awaitingReady_ = false;
        return false;
    }
    return true;
}

QString GadgetBoard::Udc() const
{
    return QString::fromStdString(setup_->Udc());
}

QString GadgetBoard::ArmingName() const
{
    return exchange_.Mode() == Arming::Ahead ? QStringLiteral("ahead")
                                             : QStringLiteral("per-request");
}

void GadgetBoard::LogTo(boardcore::EventLog& log)
{
    log.Follow(*this);
    connect(this, &GadgetBoard::noted, this,
            [&log](const QString& kind, const QJsonObject& fields) { log.Write(kind, fields); });
}

QJsonObject GadgetBoard::Status() const
{
    QJsonObject status = boardcore::StatusJson(*this);
    status.insert(QStringLiteral("udc"), Udc());
    status.insert(QStringLiteral("udc_state"),
                  QString::fromStdString(setup_->UdcAttribute("state")));
    status.insert(QStringLiteral("speed"),
                  QString::fromStdString(setup_->UdcAttribute("current_speed")));
    status.insert(QStringLiteral("arming"), ArmingName());
    status.insert(QStringLiteral("armed"), exchange_.Armed());
    return status;
}

board::IoReportBuffer GadgetBoard::InputReport() const
{
    return boardcore::InputReport(CurrentInputs());
}

void GadgetBoard::OnEp0()
{
    usb_functionfs_event events[EventsPerRead];
    for (;;) {
        const ssize_t n = ::read(setup_->Ep0(), events, sizeof events);
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Error(QStringLiteral("ep0: ") + ErrnoText(errno));
            }
            return;
        }
        for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i) {
            switch (events[i].type) {
            case FUNCTIONFS_ENABLE:
                OnEnable();
                break;
            case FUNCTIONFS_DISABLE:
            // FunctionFS drops a DISABLE that an UNBIND follows before it
            // was read: an unbind disables too.
            case FUNCTIONFS_UNBIND:
                OnDisable();
                break;
            case FUNCTIONFS_SETUP: {
                std::array<std::uint8_t, 8> setup{};
                std::memcpy(setup.data(), &events[i].u.setup, setup.size());
                OnSetup(setup);
                break;
            }
            case FUNCTIONFS_SUSPEND:
                emit noted(QStringLiteral("suspend"), {});
                break;
            case FUNCTIONFS_RESUME:
                emit noted(QStringLiteral("resume"), {});
                break;
            default: // BIND: the gadget's own doing
                break;
            }
        }
    }
}

void GadgetBoard::OnDisable()
{
    if (!enabled_) {
        return;
    }
    enabled_ = false;
    exchange_.Disabled();
    emit noted(QStringLiteral("disable"), {});
}

void GadgetBoard::OnEnable()
{
    enabled_ = true;
    ++configuration_;
    emit noted(QStringLiteral("enable"), {});
    EndpointChange change;
    const std::optional<Bytes> armed = exchange_.Enabled(InputReport(), change);
    Change(change);
    ReadOut();
    Queue(armed);
    if (awaitingReady_) {
        awaitingReady_ = false;
        emit ready({{QStringLiteral("udc"), Udc()},
                    {QStringLiteral("speed"),
                     QString::fromStdString(setup_->UdcAttribute("current_speed"))},
                    {QStringLiteral("in_endpoint"), EndpointAddress(setup_->InEndpoint())},
                    {QStringLiteral("out_endpoint"), EndpointAddress(setup_->OutEndpoint())}});
    }
}

void GadgetBoard::OnSetup(const std::array<std::uint8_t, 8>& setup)
{
    // Only requests for the board's interface or endpoints that the gadget
    // framework does not answer itself reach here; the board knows none of
    // them and stalls, as its firmware would. FunctionFS stalls ep0 on a
    // read where the host expects data, and on a write where it sends some.
    Event event = Now(Event::Kind::Control);
    event.setup = setup;
    event.result = EPIPE;
    if (Record(event)) {
        emit countersChanged();
    }
    std::uint8_t none = 0;
    const bool toHost = (setup[0] & USB_DIR_IN) != 0;
    const ssize_t n = toHost ? ::read(setup_->Ep0(), &none, 0) : ::write(setup_->Ep0(), &none, 0);
    if (n < 0 && errno != EL2HLT) {
        // EL2HLT is FunctionFS saying "stalled".
        Error(QStringLiteral("stalling a control request: ") + ErrnoText(errno));
    }
}

void GadgetBoard::OnTransfers()
{
    for (const AsyncTransfers::Completion& done : transfers_.Reap()) {
        if (done.slot == Slot::Out) {
            OnOut(done);
        } else {
            OnIn(done);
        }
    }
}

void GadgetBoard::OnOut(const AsyncTransfers::Completion& done)
{
    // A read that brought data was live, whatever configuration it was
    // started in: the host's kernel may configure the board twice (a new
    // configuration, then the interface's setting) before the gadget has
    // read the events, and a read started between the two is read then.
    const bool current = done.tag == configuration_;
    if (done.result >= 0) {
        Event event = Now(Event::Kind::OutReport);
        event.data = done.data;
        if (Record(event)) {
            emit countersChanged();
        }
        // A short packet (the host wrote fewer bytes) is a request all the
        // same; the missing bytes count as zeros.
        board::IoReportBuffer output{};
        std::copy_n(done.data.begin(), std::min(done.data.size(), output.size()), output.begin());
        Queue(exchange_.OutputReceived(output, InputReport()));
    } else if (done.result == -EAGAIN || done.result == -ESHUTDOWN) {
        // The endpoint is disabled: the next enable reads again, unless it
        // came already.
        if (current) {
            return;
        }
    } else if (done.result != -ECONNRESET) { // ECONNRESET: taken back here
        Error(QStringLiteral("OUT transfer: ") + ErrnoText(-done.result));
    }
    if (haltOutPending_) {
        haltOutPending_ = false;
        Halt(Slot::Out);
    }
    ReadOut();
}

void GadgetBoard::OnIn(const AsyncTransfers::Completion& done)
{
    if (done.result >= 0) {
        Event event = Now(Event::Kind::InReport);
        event.data = done.data;
        if (Record(event)) {
            emit countersChanged();
        }
    } else if (done.result != -EAGAIN && done.result != -ESHUTDOWN && done.result != -ECONNRESET) {
        Error(QStringLiteral("IN transfer: ") + ErrnoText(-done.result));
    }
    // A report that reached the controller was live (see OnOut); one that
    // did not, of an earlier configuration, was dropped with it already.
    if (done.result >= 0 || done.tag == configuration_) {
        exchange_.InputDone();
    }
    if (haltInPending_ && transfers_.InFlight(Slot::In) == 0) {
        haltInPending_ = false;
        Halt(Slot::In);
    }
}

void GadgetBoard::ReadOut()
{
    if (!enabled_ || transfers_.InFlight(Slot::Out) > 0) {
        return;
    }
    // Exactly one report: FunctionFS completes an OUT read only at a short
    // packet or when the buffer is full, and an 8-byte packet is not short,
    // so a larger read would wait for ever while the host's write succeeded.
    if (!transfers_.Read(Slot::Out, setup_->OutEndpoint(), board::IoReportSize, configuration_) &&
        errno != EAGAIN) {
        Error(QStringLiteral("cannot read the OUT endpoint: ") + ErrnoText(errno));
    }
}

void GadgetBoard::Queue(const std::optional<Bytes>& report)
{
    if (!report) {
        return;
    }
    if (!transfers_.Write(Slot::In, setup_->InEndpoint(), *report, configuration_)) {
        // EAGAIN: not enabled (any more); EBUSY: the host leaves the reports
        // already armed unread, and this one is not armed behind them.
        if (errno != EAGAIN && errno != EBUSY) {
            Error(QStringLiteral("cannot arm the IN endpoint: ") + ErrnoText(errno));
        }
        exchange_.InputDone();
    }
}

void GadgetBoard::Change(const EndpointChange& change)
{
    if (change.haltIn) {
        Halt(Slot::In);
    }
    if (change.haltOut) {
        Halt(Slot::Out);
    }
    if (change.clearOut && ::ioctl(setup_->OutEndpoint(), FUNCTIONFS_CLEAR_HALT) != 0) {
        Error(QStringLiteral("cannot clear the OUT endpoint's halt: ") + ErrnoText(errno));
    }
}

void GadgetBoard::Halt(Slot slot)
{
    const bool in = slot == Slot::In;
    // A controller halts no endpoint with a transfer queued: the armed
    // report is taken back first, and the halt follows its completion.
    if (transfers_.InFlight(slot) > 0) {
        (in ? haltInPending_ : haltOutPending_) = true;
        transfers_.Cancel(slot);
        return;
    }
    // FunctionFS halts an endpoint on a transfer in the wrong direction: a
    // read of the IN endpoint, a write of the OUT one. EBADMSG says it did.
    std::uint8_t byte = 0;
    const ssize_t n = in ? ::read(setup_->InEndpoint(), &byte, sizeof byte)
                         : ::write(setup_->OutEndpoint(), &byte, sizeof byte);
    if (n < 0 && errno == EBADMSG) {
        emit noted(
            QStringLiteral("halt"),
            {{QStringLiteral("endpoint"), in ? board::BoardInEndpoint : board::BoardOutEndpoint}});
    } else if (errno != EAGAIN) {
        Error(QStringLiteral("cannot halt the %1 endpoint: ").arg(in ? "IN" : "OUT") +
              ErrnoText(errno));
    }
}

void GadgetBoard::ApplyFault(Fault fault, int shortLength)
{
    EndpointChange change;
    const std::optional<Bytes> armed =
        exchange_.SetFault(fault, shortLength, InputReport(), change);
    Change(change);
    Queue(armed);
}

void GadgetBoard::ApplyUnplug()
{
    std::string reason;
    if (!setup_->Unbind(reason)) {
        Error(QString::fromStdString(reason));
        return;
    }
    if (Record(Now(Event::Kind::Unplug))) {
        emit countersChanged();
    }
}

void GadgetBoard::ApplyPlug()
{
    awaitingReady_ = true;
    std::string reason;
    if (!setup_->Bind(reason)) {
        awaitingReady_ = false;
        Error(QString::fromStdString(reason));
        return;
    }
    if (Record(Now(Event::Kind::Plug))) {
        emit countersChanged();
    }
}

void GadgetBoard::Error(const QString& message)
{
    emit noted(QStringLiteral("error"), {{QStringLiteral("message"), message}});
}

} // namespace marvik::gadget

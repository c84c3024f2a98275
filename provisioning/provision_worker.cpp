// The batch worker: the run, the batch loop and one unit's turn. The discovery probe
// and the connection attempts are in provision_worker_net.cpp.
#include "provisioning/provision_worker.h"

#include <stdexcept>

#include "device_io/sync_exchange.h"
#include "protocol/frame.h"
#include "protocol/net_config.h"
#include "provisioning/arp_flush.h"
#include "provisioning/batch_unit.h"
#include "provisioning/unit_steps.h"
#include "records/identity.h"
#include "records/ledger_readiness.h"
#include "records/mac_ledger.h"
#include "records/unit_status.h"

namespace korvane {

namespace {

// A row that could not be written: the batch cannot go on without its record. Carries
// what the operator must be told about the unit that has none.
class LedgerWriteError : public std::runtime_error {
public:
    LedgerWriteError(const QString &error, const QString &status)
        : std::runtime_error(error.toStdString()), status(status) {}
    QString status;
};

// The unit under way went silent in a step and has been recorded: the batch ends.
class UnitSilent : public std::runtime_error {
public:
    explicit UnitSilent(const QString &reason) : std::runtime_error(reason.toStdString()), reason(reason) {}
    QString reason;
};

// Hands-free: the operator aborted while the batch waited for a unit; no unit was touched.
class WaitCancelled : public std::exception {};

QString what_text(const std::exception &e) { return QString::fromUtf8(e.what()); }

QByteArray answer_bytes(const std::optional<QByteArray> &answer) { return answer.value_or(QByteArray()); }

}  // namespace

// ---- one-shot event -----------------------------------------------------------------

void OneShotEvent::set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = true;
    }
    cv_.notify_all();
}

void OneShotEvent::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    flag_ = false;
}

void OneShotEvent::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return flag_; });
}

bool OneShotEvent::is_set() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flag_;
}

// ---- the worker ---------------------------------------------------------------------

ProvisionWorker::ProvisionWorker(const BatchOrder &order, MacLedger *ledger_, const QList<LedgerRecord> &ledger_rows,
                                 const WorkerTimings &timings_, QObject *parent)
    : QThread(parent),
      model(order.model()),
      seq_list(order.numbers()),
      count(seq_list.size()),
      base_ip(order.new_ip_base()),
      ledger(ledger_),
      subnet(order.subnet()),
      assign_mac(order.assign_mac),
      part_number(order.part_number),
      batch_code(order.batch_code()),
      timings(timings_),
      factory_address(order.hands_free_address()),
      _hands_free(!factory_address.isEmpty()),
      _written(std::make_shared<SharedWrittenUnits>()) {
    // recorded() carries a row to the GUI thread.
    qRegisterMetaType<LedgerRecord>("LedgerRecord");
    if (assign_mac)
        _written->add_ledger_rows(ledger_rows);
}

ProvisionWorker::~ProvisionWorker() {
    // A thread object destroyed while its thread runs takes the process down; a worker
    // waiting for the operator would never end by itself.
    abort();
    wait();
}

void ProvisionWorker::abort() {
    // The flag first: a worker woken by the event must see it.
    _abort.store(true);
    _user_ready.set();
}

void ProvisionWorker::user_continue() { _user_ready.set(); }

void ProvisionWorker::run_on_slot(const WorkerSlot &slot) {
    _slot = slot;
    if (_slot.written)
        _written = _slot.written;
}

void ProvisionWorker::run() {
    // The unit's connection lives on the stack of _run_impl: unwinding closes it before
    // the handler below runs.
    try {
        _run_impl();
    } catch (const std::exception &e) {
        emit log(QStringLiteral("[FATAL] Batch worker crashed: ") + what_text(e));
        _halt(QStringLiteral("批量任务出错：%1").arg(what_text(e)));
    } catch (...) {
        emit log(QStringLiteral("[FATAL] Batch worker crashed: unknown error"));
        _halt(QStringLiteral("批量任务出错：unknown error"));
    }
}

void ProvisionWorker::_halt(const QString &reason) {
    _link.close();
    if (_ended_emitted.load())
        return;
    emit halted(reason);
    _emit_batch_ended(_ok, _fail);
}

void ProvisionWorker::_emit_batch_ended(int ok, int fail) {
    if (!_ended_emitted.exchange(true))
        emit batch_ended(ok, fail);
}

void ProvisionWorker::_sleep_ms(int ms) {
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void ProvisionWorker::_run_impl() {
    // The addresses were checked with the batch's description, before it got here.
    _broadcast_address = batch_broadcast_address(subnet);
    if (_hands_free)
        _steady.emplace(factory_address);
    if (_slot.numbers) {
        _run_slot();
        return;
    }

    // The batch's one loop: wait for the unit, provision it, record it.
    for (int i = 0; i < count; ++i) {
        if (!_wait_for_unit(i))
            break;
        // The check the window made before the batch, again before each unit: the batch
        // itself fills the disk, and another program may take the ledger meanwhile. A
        // refusal ends the run before the unit is touched; the unit is not counted.
        if (!_ledger_ready_for(i))
            return;
        UnitEnd end;
        try {
            end = _try_unit(i);
        } catch (const WaitCancelled &) {
            // Like an abort while the prompt for the next unit is open.
            if (i > 0)
                emit log(QStringLiteral("[ABORT] Cancelled"));
            break;
        }
        if (!_count_unit(end))
            return;
    }
    _link.close();
    _emit_batch_ended(_ok, _fail);
}

void ProvisionWorker::_run_slot() {
    // A slot's loop: the unit its adapter finds first, with the next number of the batch
    // at that moment, so the numbers follow the order the slots take their units in. A
    // slot whose unit went silent (or whose adapter went down) ends here; the others go
    // on. The numbers run out for every slot at once.
    NumberQueue &numbers = *_slot.numbers;
    emit log(QStringLiteral("等待第一台设备就绪..."));
    for (bool first = true; !_abort.load(); first = false) {
        _link.close();
        const std::optional<int> next = numbers.next_place();
        if (!next)
            break;
        if (!first)
            emit log(QStringLiteral("\n等待下一台设备 (#%1/%2, SN=%3)...")
                         .arg(*next + 1)
                         .arg(count)
                         .arg(seq_list.at(*next)));
        const std::optional<FoundDevice> found = _await_steady_unit(*next);
        if (!found)
            break;
        const std::optional<BatchNumber> number = numbers.take();
        if (!number)
            break;  // the other slots took the last numbers meanwhile: this unit waits
        emit unit_taken(number->place);
        if (!_ledger_ready_for(number->place)) {
            numbers.give_back(*number);  // nothing was sent to the unit
            return;
        }
        const UnitEnd end = _try_unit(number->place, found);
        numbers.mark_used(*number);  // the unit may carry it, whichever way it ended
        if (!_count_unit(end))
            return;
    }
    if (_abort.load())
        emit log(QStringLiteral("[ABORT] Cancelled"));
    _link.close();
    _emit_batch_ended(_ok, _fail);
}

ProvisionWorker::UnitEnd ProvisionWorker::_try_unit(int i, const std::optional<FoundDevice> &taken) {
    // Two failures end the run with the unit under way counted as failed: a unit silent
    // in a step over its connection (recorded before the throw), and a row the ledger
    // would not take (the unit has no record: the log and the operator are told which
    // MAC and IP it holds). The unit's connection is closed by then.
    UnitEnd end;
    try {
        end.ok = _provision_unit(i, taken);
    } catch (const UnitSilent &silent) {
        end.halt_reason = silent.reason;
    } catch (const LedgerWriteError &unrecorded) {
        end.halt_log = korvane::unrecorded_unit_log(_turn, unrecorded.status, what_text(unrecorded));
        end.halt_reason = korvane::unrecorded_unit_reason(_turn, unrecorded.status, what_text(unrecorded));
    }
    return end;
}

bool ProvisionWorker::_count_unit(const UnitEnd &end) {
    ++(end.ok ? _ok : _fail);
    emit unit_ended(end.ok);
    if (!end.halt_reason)
        return true;
    for (const QString &line : end.halt_log)
        emit log(line);
    _halt(*end.halt_reason);
    return false;
}

bool ProvisionWorker::_wait_for_unit(int i) {
    if (i == 0) {
        emit log(QStringLiteral("等待第一台设备就绪..."));
        if (!_hands_free) {
            _ask_operator(0, first_unit_prompt());
            // Declined at the first prompt: nothing began, so nothing is cancelled.
            if (_abort.load())
                return false;
        }
    } else if (!_abort.load()) {
        const qint64 sn = seq_list.at(i);
        emit log(QStringLiteral("\n等待下一台设备 (#%1/%2, SN=%3)...").arg(i + 1).arg(count).arg(sn));
        // Hands-free, the turn's discovery waits for the unit itself.
        if (!_hands_free)
            _ask_operator(i, next_unit_prompt(i - 1, sn, model, assign_mac));
    }
    // A unit that failed with its connection open kept it until the operator answered.
    _link.close();
    if (_abort.load()) {
        emit log(QStringLiteral("[ABORT] Cancelled"));
        return false;
    }
    return true;
}

bool ProvisionWorker::_ledger_ready_for(int i) {
    const LedgerReadiness ready = [this] {
        QMutexLocker turn(_slot.ledger_turn.get());  // none without slots
        return check_ledger_ready(*ledger);
    }();
    if (ready)
        return true;
    const QString name = korvane::unit_name(plan_batch_unit(i, seq_list.at(i), model, assign_mac, batch_code, base_ip),
                                            count);
    for (const QString &line : korvane::unready_ledger_log(name, ready.problem, ready.remedy))
        emit log(line);
    _halt(korvane::unready_ledger_reason(name, ready.problem, ready.remedy));
    return false;
}

bool ProvisionWorker::_provision_unit(int i, const std::optional<FoundDevice> &taken) {
    const BatchUnit unit = plan_batch_unit(i, seq_list.at(i), model, assign_mac, batch_code, base_ip);
    if (unit.ip.kind == BatchIp::Kind::Overflow) {
        emit log(QStringLiteral("[ERROR] IP overflow: .%1 > .254").arg(unit.ip.octet));
        return false;
    }

    const QString label = batch_unit_label(unit, count, assign_mac);
    _turn = korvane::UnitTurn();
    _turn.name = korvane::unit_name(unit, count);
    _turn.mac_text = unit.mac_text;
    _turn.ip_text = unit.ip.text;
    emit progress(i, count, QStringLiteral("发现设备 %1...").arg(label));
    emit log(QStringLiteral("\n--- %1 ---").arg(label));

    const std::optional<FoundDevice> found = taken ? taken : _hands_free ? _await_steady_unit(i) : _discover_device();
    if (!found && _hands_free)
        throw WaitCancelled();
    if (!found)
        return _fail_unit(i, unit_status::DISCOVER_FAIL, QString(), unit.mac_text, unit, QString(),
                          QStringLiteral("FAIL - not found"));
    const QString &address = found->address;
    if (_turn.ip_text.isEmpty())
        _turn.ip_text = address;  // it keeps the address it answered from

    emit log(QStringLiteral("  清除 ARP 缓存 %1，等待 TCP 就绪...").arg(address));
    const QString arp_problem = flush_arp_entry(address, timings.arp_limit_ms, timings.arp_program, _slot.adapter);
    if (!arp_problem.isEmpty() && !_arp_failure_reported) {
        _arp_failure_reported = true;
        emit log(korvane::arp_flush_warning(arp_problem));
    }
    _sleep_ms(timings.after_arp_ms);

    emit progress(i, count, QStringLiteral("连接 %1...").arg(address));
    net::Socket sock = _tcp_connect_with_retry(address, found->tcp_port, timings.connect_attempts,
                                               timings.connect_retry_ms / 1000.0);
    if (!sock.valid())
        return _fail_unit(i, unit_status::CONNECT_FAIL, address, unit.mac_text, unit, _dev_firmware,
                          QStringLiteral("FAIL - connect"));
    emit log(QStringLiteral("  [OK] Connected to %1:%2").arg(address).arg(found->tcp_port));

    // On the failure paths the connection stays open through the prompt for the next
    // unit (the loop's wait closes it); the success paths close it themselves before the
    // reboot wait.
    try {
        const bool ok = _provision_connected(sock, unit, label, address);
        _link = std::move(sock);
        return ok;
    } catch (const ExchangeError &e) {
        sock.close();
        _unit_went_silent(unit, address, what_text(e));
    }
}

void ProvisionWorker::_unit_went_silent(const BatchUnit &unit, const QString &address, const QString &error) {
    const QString status = korvane::step_failure_status(_turn.step);
    for (const QString &line : korvane::silent_unit_log(_turn, error))
        emit log(line);
    _record(status, address, _turn.mac_text, unit.ip.text, unit.internal_code, _dev_firmware);
    emit progress(unit.index + 1, count, QStringLiteral("FAIL - no answer (%1)").arg(korvane::step_name(_turn.step)));
    emit log(QStringLiteral("[FATAL] Batch stopped at %1: no answer in the %2 step (%3)")
                 .arg(_turn.name, korvane::step_name(_turn.step), error));
    throw UnitSilent(korvane::silent_unit_reason(_turn, error));
}

bool ProvisionWorker::_provision_connected(net::Socket &sock, const BatchUnit &unit, const QString &label,
                                           const QString &address) {
    const int i = unit.index;
    _turn.step = korvane::UnitStep::Read;
    const std::optional<QByteArray> new_mac = assign_mac ? std::optional<QByteArray>(unit.new_mac) : std::nullopt;
    const std::optional<QByteArray> new_ip = unit.ip.kind == BatchIp::Kind::Assigned
                                                 ? std::optional<QByteArray>(unit.ip.bytes)
                                                 : std::nullopt;
    const UnitPatch patch = patch_unit_config(answer_bytes(_sync_send_recv(sock, TCP_CMD_NET_CONFIG_GET)),
                                              ConfigForm::Record, new_mac, new_ip);
    if (!patch.readable) {
        emit log(QStringLiteral("  [FAIL] Cannot read config"));
        return _fail_unit(i, unit_status::READ_FAIL, address, unit.mac_text, unit, _dev_firmware,
                          QStringLiteral("FAIL - read"));
    }

    const QString &current_mac = patch.current_mac;
    const QString &current_ip = patch.current_ip;
    emit log(current_config_line(current_mac, current_ip));

    UnitFacts facts;
    facts.new_mac = assign_mac ? unit.mac_text : QString();
    facts.new_ip = unit.ip.text;
    facts.current_mac = current_mac;
    facts.current_ip = current_ip;
    // The row of any outcome from here on names the MAC the unit carries, or is to carry.
    const QString mac_text = unit_row_identity(unit_status::WRITE_FAIL, facts, batch_row_rules()).mac;
    if (!new_ip)
        _turn.ip_text = current_ip;
    _turn.mac_text = mac_text;

    if (!patch.writes) {
        // Record only: the unit keeps its configuration and gets PN and internal code.
        _write_product_info(sock, unit.internal_code);
        emit log(product_info_line(part_number, unit.internal_code));
        const UnitRowIdentity row = unit_row_identity(unit_status::OK, facts, batch_row_rules());
        _record(unit_status::OK, address, row.mac, row.new_ip, unit.internal_code, _dev_firmware);
        emit progress(i + 1, count, QStringLiteral("OK - recorded %1").arg(current_mac));
        sock.close();
        return true;
    }

    if (!patch.may_write()) {
        emit log(patch.subnet_refused);
        return _fail_unit(i, unit_status::SUBNET_ERR, address, mac_text, unit, _dev_firmware,
                          QStringLiteral("FAIL - subnet"));
    }

    emit progress(i, count, QStringLiteral("Writing %1...").arg(label));
    emit writing(i);
    // From the moment the write goes out the unit may hold its new identity.
    _turn.step = korvane::UnitStep::Write;
    _turn.holds = korvane::UnitHolds::Maybe;
    _note_written(unit);
    const std::optional<QByteArray> write_answer = _sync_send_recv(sock, TCP_CMD_NET_CONFIG_SET, patch.set_payload);
    if (!answer_succeeded(TCP_CMD_NET_CONFIG_SET, answer_bytes(write_answer))) {
        // A refusal leaves the unit as it was; a connection closed before the answer
        // leaves it unknown.
        if (write_answer && !write_answer->isEmpty())
            _turn.holds = korvane::UnitHolds::Unchanged;
        emit log(QStringLiteral("  [FAIL] Write failed"));
        return _fail_unit(i, unit_status::WRITE_FAIL, address, mac_text, unit, _dev_firmware,
                          QStringLiteral("FAIL - write"));
    }
    QString written = QStringLiteral("  [OK] Written:");
    if (assign_mac)
        written += QStringLiteral(" MAC=") + mac_text;
    if (unit.ip.kind == BatchIp::Kind::Assigned)
        written += QStringLiteral(" IP=") + unit.ip.text;
    emit log(written);

    emit log(QStringLiteral("  Saving to flash..."));
    _turn.step = korvane::UnitStep::FlashSave;
    _sleep_ms(timings.before_save_ms);
    if (answer_succeeded(TCP_CMD_NET_CONFIG_SAVE_FLASH,
                         answer_bytes(_sync_send_recv(sock, TCP_CMD_NET_CONFIG_SAVE_FLASH))))
        emit log(QStringLiteral("  [OK] Saved to flash"));
    else
        emit log(QStringLiteral("  [WARN] Flash save response unclear"));

    // Only a read-back that parsed and names another MAC than the one written is a
    // mismatch; the IP is not compared (the unit takes it on at the reboot).
    _sleep_ms(timings.before_readback_ms);
    _turn.step = korvane::UnitStep::ReadBack;
    const std::optional<NetConfig> back = _parse_net_config(_sync_send_recv(sock, TCP_CMD_NET_CONFIG_GET));
    const bool verified = !(assign_mac && back && mac_to_str(back->mac) != mac_text);
    if (!verified)
        _written->add(mac_to_str(back->mac), QString());  // what it may carry after the reboot
    if (verified) {
        _turn.holds = korvane::UnitHolds::Written;
        emit log(QStringLiteral("  [OK] Verified!"));
        _record(unit_status::OK, address, mac_text, unit.ip.text, unit.internal_code, _dev_firmware);
        emit progress(i + 1, count, QStringLiteral("OK - %1").arg(mac_text));
    } else {
        emit log(QStringLiteral("  [WARN] Verify mismatch"));
        _record(unit_status::VERIFY_WARN, address, mac_text, unit.ip.text, unit.internal_code, _dev_firmware);
        emit progress(i + 1, count, QStringLiteral("WARN - verify"));
    }

    _write_product_info(sock, unit.internal_code);

    emit log(QStringLiteral("  Rebooting device..."));
    try {
        // A rebooting unit may answer, close, reset or stay silent: all the same here.
        _sync_send_recv(sock, TCP_CMD_RESET_DEVICE);
    } catch (const std::exception &) {
    }
    emit log(QStringLiteral("  [OK] Reboot sent"));

    sock.close();
    emit log(QStringLiteral("  等待设备重启 (2s)..."));
    _sleep_ms(timings.after_reboot_ms);
    return true;
}

void ProvisionWorker::_write_product_info(net::Socket &sock, const QString &internal_code) {
    try {
        const std::optional<QByteArray> answer = _sync_send_recv(sock, TCP_CMD_PRODUCT_INFO_SET,
                                                                 build_product_info_payload(part_number,
                                                                                            internal_code));
        if (answer_succeeded(TCP_CMD_PRODUCT_INFO_SET, answer_bytes(answer)))
            emit log(product_info_line(part_number, internal_code));
        else
            emit log(QStringLiteral("  [WARN] Product info write response unclear"));
    } catch (const std::exception &e) {
        emit log(QStringLiteral("  [WARN] Product info write error: ") + what_text(e));
    }
}

void ProvisionWorker::_record(const QString &status, const QString &ip, const QString &mac, const QString &new_ip,
                              const QString &internal_code, const QString &firmware) {
    const LedgerResult result = [&] {
        QMutexLocker turn(_slot.ledger_turn.get());  // none without slots
        return ledger->append(ip, mac, new_ip, part_number, internal_code, firmware, status);
    }();
    if (!result.ok)
        throw LedgerWriteError(result.error, status);
    if (!result.notice.isEmpty())
        emit log(result.notice);
    emit recorded(result.record);
}

void ProvisionWorker::_note_written(const BatchUnit &unit) {
    _written->add(assign_mac ? unit.mac_text : QString(), unit.ip.text);
}

bool ProvisionWorker::_fail_unit(int i, const QString &status, const QString &ip, const QString &mac,
                                 const BatchUnit &unit, const QString &firmware, const QString &progress_text) {
    _last_failed = true;
    _record(status, ip, mac, unit.ip.text, unit.internal_code, firmware);
    emit progress(i + 1, count, progress_text);
    return false;
}

void ProvisionWorker::_ask_operator(int current, const QString &text) {
    _user_ready.clear();
    // An abort that landed after the last checkpoint but before the clear above had its
    // wake-up wiped out; its flag is still there, so look once more before waiting.
    if (_abort.load())
        return;
    emit wait_for_user(current, count, text);
    _user_ready.wait();
}

}  // namespace korvane

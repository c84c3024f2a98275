// The batch worker (being built).
#include "provisioning/provision_worker.h"

ProvisionWorker::ProvisionWorker(quint32 model_, const QList<qint64> &seq_list_, const QString &base_ip_,
                                 MacLedger *ledger_, const QString &subnet_, bool assign_mac_,
                                 const QString &part_number_, const QString &batch_code_,
                                 const WorkerTimings &timings_, QObject *parent)
    : QThread(parent), model(model_), seq_list(seq_list_), count(seq_list_.size()), base_ip(base_ip_),
      ledger(ledger_), subnet(subnet_), assign_mac(assign_mac_), part_number(part_number_),
      batch_code(batch_code_), timings(timings_) {}

ProvisionWorker::~ProvisionWorker() { wait(); }
void ProvisionWorker::abort() {}
void ProvisionWorker::user_continue() {}
void ProvisionWorker::run() {}
void ProvisionWorker::_run_impl() {}

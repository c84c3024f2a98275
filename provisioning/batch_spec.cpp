#include "provisioning/batch_spec.h"

#include "provisioning/unit_picker.h"
#include "records/identity.h"

namespace korvane {

quint32 BatchSpec::model() const {
    if (!assign_mac)
        return 0;
    return parse_model_code(model_text).value_or(0);
}

QString BatchSpec::subnet() const { return subnet_of(connection_address()); }

QChar BatchSpec::batch_letter() const { return batch_num_to_letter(batch_no); }

BatchConfirmInput BatchSpec::confirmation(bool shared_ledger) const {
    BatchConfirmInput in;
    in.count = count;
    in.part_number = part_number;
    in.batch_letter = batch_letter();
    in.sequence = numbers();
    in.assign_mac = assign_mac;
    in.base_ip = new_ip_base();
    in.subnet = subnet();
    in.shared_ledger = shared_ledger;
    return in;
}

QString batch_spec_refusal(const BatchSpec &spec) {
    if (spec.assign_mac && !parse_model_code(spec.model_text))
        return QStringLiteral("无效型号代码");
    // Every address the batch uses must be a plain dotted IPv4 address, so that nothing
    // malformed is ever sent to a unit or handed to the resolver.
    const QString address_error = batch_address_error(spec.connection_address(), spec.assign_ip, spec.base_ip);
    if (!address_error.isEmpty())
        return address_error;
    if (spec.hands_free)
        return hands_free_refusal(spec.assign_mac, spec.assign_ip);
    return QString();
}

}  // namespace korvane

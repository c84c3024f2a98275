#pragma once
// A unit's NET_CONFIG_GET answer for tests of the flows that read and write it.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "support/byte_vectors.h"

// Status `status`, three bytes AA BB CC, then the record: local_ip 192.168.7.100,
// gateway 192.168.7.1, mask 255.255.255.0, broadcast 192.168.7.255, remote
// 192.168.7.9, MAC 02:4B:01:00:01:02, ports 6000, 6001, 12345, 5000, 5001,
// config_source 2, use_flash_config 0 (42 bytes so far); then the distinct bytes
// E2, E3, ... Cut or filled to `size` bytes.
QByteArray sample_config_answer(int size = 44, quint8 status = 1);

// What the connection bar makes of sample_config_answer(): the device line it shows and
// the line it logs.
QString sample_config_device_line();
QString sample_config_log_line();

// What the desktop answers to each command the pages call, recorded from the command harness
// (tzor_studio_command_harness with mock devices, in a private network namespace). The answers it
// cannot give there (no gateway, camera, recording file or viewer) are written from the back
// end's golden tests: send_marker, audit_marker_storage, device_time_set, gateway_time_set,
// speed_test_gateway_direct_link, profile_camera_capture_linux, serial_monitor_read_log_tail and
// the commands that answer null. The log folder commands that need a writable folder or a picked
// one (log_settings_set_central_location, log_settings_pick) answer the settings record as
// log_settings_get gives it. The fake bridge answers with these, and the schema table holds
// every wrapper's schema to them.
export const DESKTOP_ANSWERS: Record<string, unknown> = {
  "app_get_runtime_config": {
    "launcherMode": null
  },
  "app_log_frontend_crash": null,
  "studio_shell_mounted": null,
  "studio_bootstrap_complete": null,
  "presenter_log_stage": null,
  "set_mock_runtime_snapshot": null,
  "set_active_transport": "mock",
  "get_snapshot": {
    "session": {
      "id": 1,
      "name": "default",
      "status": "idle",
      "started_at_ms": null,
      "ended_at_ms": null,
      "notes": ""
    },
    "score": {
      "current": 0.0,
      "active_devices": 0,
      "last_updated_ms": 1798482204399,
      "points": [
        {
          "ts_ms": 1798482204399,
          "value": 0.0
        },
        {
          "ts_ms": 1798482204399,
          "value": 0.0
        }
      ]
    },
    "devices": [
      {
        "device_id": 11,
        "alias": null,
        "last_seen_ms": 1767225600000,
        "last_seq": 51993,
        "last_seq_raw": 51993,
        "score": 88,
        "hr_bpm": 72,
        "rr_ms": 833,
        "hr_confidence": 90,
        "contact_quality": 80,
        "hr_valid": true,
        "hr_held": false,
        "hr_age_ms": 0,
        "hr_source": "summary",
        "quality": 88,
        "motion": 3,
        "motion_activity": 1,
        "motion_cadence": 0,
        "anomaly_pct": 2,
        "last_imu_seen_ms": null,
        "imu_accel_x": null,
        "imu_accel_y": null,
        "imu_accel_z": null,
        "imu_gyro_x": null,
        "imu_gyro_y": null,
        "imu_gyro_z": null,
        "resp_rate_bpm": 15,
        "resp_confidence": 88,
        "resp_signal_quality": 90,
        "resp_phase_deg": 180,
        "resp_age_ms": 250,
        "resp_interval_ms": 4000,
        "resp_invalidation_reason": 0,
        "resp_source": 2,
        "resp_flags": 0,
        "last_resp_summary_seen_ms": 1798482204399,
        "resp_z_sample": 1234,
        "resp_envelope": 5000,
        "resp_z_signal_quality": 75,
        "last_resp_z_feature_seen_ms": 1798482204399,
        "battery": 77,
        "flags": 0,
        "finalize_seq": 51993,
        "capability_flags": 0,
        "protocol_status_flags": 0,
        "summary_payload_version": 1,
        "current_summary_period_ms": 1000,
        "idle_summary_period_ms": 5000,
        "active_summary_period_ms": 1000,
        "protocol_uptime_ms": 3185875089,
        "gateway_ntp_synced": false,
        "gateway_last_sync_ms": 0,
        "gateway_skew_ms": 0,
        "protocol_status_seen_ms": 1798482204399,
        "capability_seen_ms": 1798482204399,
        "protocol_version": 1,
        "quality_fail_count": 0,
        "acquiring": true,
        "recording": {},
        "time_trust_state": "unknown",
        "transport": "mock",
        "sd_ok": true,
        "electrode_detached": false,
        "status": "offline",
        "epoch": 0,
        "seq_rollbacks": 0,
        "last_restart_ms": null,
        "gw_last": 3,
        "duplicate_count": 0,
        "stale": true
      },
      {
        "device_id": 12,
        "alias": null,
        "last_seen_ms": 1767225600000,
        "last_seq": 51993,
        "last_seq_raw": 51993,
        "score": 40,
        "hr_bpm": null,
        "rr_ms": null,
        "hr_confidence": null,
        "contact_quality": null,
        "hr_valid": true,
        "hr_held": false,
        "hr_age_ms": 0,
        "hr_source": "mock",
        "quality": 40,
        "motion": 10,
        "motion_activity": 0,
        "motion_cadence": null,
        "anomaly_pct": null,
        "last_imu_seen_ms": null,
        "imu_accel_x": null,
        "imu_accel_y": null,
        "imu_accel_z": null,
        "imu_gyro_x": null,
        "imu_gyro_y": null,
        "imu_gyro_z": null,
        "resp_rate_bpm": 15,
        "resp_confidence": 88,
        "resp_signal_quality": 90,
        "resp_phase_deg": 180,
        "resp_age_ms": 250,
        "resp_interval_ms": 4000,
        "resp_invalidation_reason": 0,
        "resp_source": 2,
        "resp_flags": 0,
        "last_resp_summary_seen_ms": 1798482204399,
        "resp_z_sample": 1234,
        "resp_envelope": 5000,
        "resp_z_signal_quality": 75,
        "last_resp_z_feature_seen_ms": 1798482204399,
        "battery": 20,
        "flags": 9,
        "finalize_seq": 51993,
        "capability_flags": 0,
        "protocol_status_flags": 0,
        "summary_payload_version": 1,
        "current_summary_period_ms": 1000,
        "idle_summary_period_ms": 5000,
        "active_summary_period_ms": 1000,
        "protocol_uptime_ms": 3185875089,
        "gateway_ntp_synced": false,
        "gateway_last_sync_ms": 0,
        "gateway_skew_ms": 0,
        "protocol_status_seen_ms": 1798482204399,
        "capability_seen_ms": 1798482204399,
        "protocol_version": 1,
        "quality_fail_count": 0,
        "acquiring": true,
        "recording": {},
        "time_trust_state": "unknown",
        "transport": "mock",
        "sd_ok": true,
        "electrode_detached": false,
        "status": "offline",
        "epoch": 0,
        "seq_rollbacks": 0,
        "last_restart_ms": null,
        "gw_last": 3,
        "duplicate_count": 0,
        "stale": true
      }
    ],
    "gateways": [
      {
        "gw_id": 3,
        "last_source_addr": "192.168.7.1:14630",
        "last_seen_ms": 1798482204399,
        "last_packet_from_gw_ms": 1798482204399,
        "packets_rx": 2,
        "packets_ok": 2,
        "packets_forward_observed": 2,
        "parse_err": 0,
        "dropped_dup": 0,
        "heartbeat_ms": 1000,
        "gateway_battery_pct": 100,
        "relay_rx_total": 2,
        "relay_tx_total": 2,
        "relay_forwarded_total": 2,
        "relay_drop_dup_total": 0,
        "relay_drop_auth_total": 0,
        "relay_drop_ttl_total": 0,
        "relay_buffer_depth": 0,
        "relay_buffer_drop_total": 0,
        "relay_last_forward_path": "mock",
        "marker_tx_total": 0,
        "marker_retry_total": 0,
        "marker_pending_total": 0,
        "marker_ack_ok_total": 0,
        "marker_ack_fail_total": 0,
        "marker_timeout_total": 0,
        "marker_id_collisions": 0,
        "queue_depth": 0,
        "queue_high_water": 0,
        "udp_blocked_total": 0,
        "udp_err_total": 0,
        "wifi_reconnect_total": 0,
        "ecg_rx_total": 0,
        "ecg_forwarded_total": 0,
        "ecg_drop_queue_total": 0,
        "ecg_drop_udp_total": 0,
        "ecg_bad_magic_total": 0,
        "ecg_bad_len_total": 0,
        "ecg_sequence_gap_total": 0,
        "ecg_sample_gap_total": 0,
        "ecg_late_or_reordered_total": 0,
        "transport": "mock"
      }
    ],
    "timeline": [
      {
        "ts_ms": 1798482204399,
        "level": "info",
        "kind": "active_transport",
        "message": "active transport mock -> mock (2 visible / 2 stored)"
      },
      {
        "ts_ms": 1798482204399,
        "level": "info",
        "kind": "active_transport",
        "message": "active transport ethernet -> mock (2 visible / 2 stored)"
      },
      {
        "ts_ms": 1798482204399,
        "level": "info",
        "kind": "mock_runtime",
        "message": "mock runtime published 2 device(s) through gateway 3"
      }
    ],
    "timeline_summary": {
      "total": 3,
      "warnings": 0,
      "state_changes": 0
    },
    "presence_summary": {
      "live_devices": 0,
      "remembered_devices": 2,
      "live_gateways": 1,
      "remembered_gateways": 1
    },
    "config": {
      "min_quality": 60,
      "debug_ignore_quality_gate": false,
      "active_age_ms": 3000,
      "idle_age_ms": 3000,
      "stale_age_ms": 120000,
      "seq_restart_gap_ms": 10000,
      "logo_path": null,
      "core_icon_path": null,
      "questionnaire_status_enabled": true
    },
    "api_bind": "127.0.0.1:8787",
    "api_display_bind": "127.0.0.1:8787",
    "external_api_bind": "127.0.0.1:0",
    "external_api_display_bind": "127.0.0.1:0",
    "api_hostname": "vm",
    "udp_bind": "127.0.0.1:0",
    "live_ecg_bind": "0.0.0.0:14551",
    "live_ecg_enabled": false,
    "debug_ignore_quality_gate": false,
    "version": "/home/lab/.local/share/studio.tzor.desktop/tzor_studio_ops.sqlite"
  },
  "get_ingress_control_state": {
    "participants": {},
    "updated_ms": 0,
    "presenter_notes": [],
    "presenter_notes_updated_ms": 0
  },
  "start_session_with_event": null,
  "record_session_event": {
    "event_id": 1798482204409468,
    "kind": "stage",
    "label": "Main",
    "session_id": 1,
    "source": "fleet"
  },
  "get_session_events": [
    {
      "event_id": 1798482204409468,
      "session_id": 1,
      "created_ms": 1798482204409,
      "kind": "stage",
      "source": "fleet",
      "device_id": 11,
      "label": "Main",
      "value": {
        "x": 1
      }
    }
  ],
  "stop_session_with_event": null,
  "clear_transient_with_event": null,
  "export_current_session": {
    "csv": "ts_ms,gw_id,device_id,alias,seq,protocol_version,hr_bpm,rr_ms,hr_confidence,contact_quality,hr_valid,hr_held,hr_age_ms,hr_source,score,quality,motion,motion_activity,motion_cadence,anomaly_pct,marker_ack_id,marker_ack_status,battery\n",
    "csv_path": "/home/lab/.local/share/studio.tzor.desktop/quenfold_ops_exports/session_1_1798482204425.csv",
    "export_dir": "/home/lab/.local/share/studio.tzor.desktop/quenfold_ops_exports",
    "json": "{\n  \"markers\": [],\n  \"packets\": [],\n  \"session_events\": [\n    {\n      \"created_ms\": 1798482204409,\n      \"device_id\": 11,\n      \"event_id\": 1798482204409468,\n      \"kind\": \"stage\",\n      \"label\": \"Main\",\n      \"session_id\": 1,\n      \"source\": \"fleet\",\n      \"value\": {\n        \"x\": 1\n      }\n    }\n  ],\n  \"session_id\": 1\n}",
    "json_path": "/home/lab/.local/share/studio.tzor.desktop/quenfold_ops_exports/session_1_1798482204425.json",
    "meta_path": "/home/lab/.local/share/studio.tzor.desktop/quenfold_ops_exports/session_1_1798482204425_meta.json",
    "session_id": 1
  },
  "get_marker_history": [
    {
      "marker_id": 42,
      "session_id": 1,
      "created_ms": 1798482204425,
      "issued_ms": 1798482204425,
      "target_mode": "single",
      "target_count": 1,
      "marker_code": 4101,
      "label": "Start",
      "sent_by": "operator",
      "status": "pending"
    }
  ],
  "get_marker_delivery": [
    {
      "marker_id": 42,
      "device_id": 11,
      "gw_id": 0,
      "first_sent_ms": 1798482204425,
      "last_sent_ms": 1798482204425,
      "retry_count": 0,
      "ack_ms": null,
      "ack_status": null
    }
  ],
  "set_device_alias": null,
  "get_device_aliases": {
    "11": "Ann"
  },
  "send_gateway_command": {
    "controller_id": "network:127.0.0.9",
    "line": "GWCORE1 STATUS",
    "response_count": 0,
    "responses": [],
    "status_count": 0,
    "statuses": [],
    "transport": "network_udp"
  },
  "detect_gateway_direct_link": null,
  "ping_gateway_direct_link": {
    "success": false,
    "gateway_ipv4": "192.168.7.1",
    "summary": "ping: connect: Network is unreachable"
  },
  "open_path_in_explorer": null,
  "profile_camera_list_linux": [],
  "serial_monitor_get_snapshot": {
    "selectedPort": null,
    "baudRate": 115200,
    "connected": false,
    "status": "Disconnected",
    "lastError": null,
    "logPath": null,
    "lineCount": 0,
    "lines": []
  },
  "serial_monitor_list_ports": [
    {
      "portName": "/dev/ttyS0",
      "displayName": "/dev/ttyS0",
      "portType": "unknown",
      "manufacturer": null,
      "product": null,
      "serialNumber": null,
      "vid": null,
      "pid": null
    }
  ],
  "serial_monitor_open": {
    "selectedPort": "/dev/ttyUSB0",
    "baudRate": 115200,
    "connected": true,
    "status": "Connected to /dev/ttyUSB0",
    "lastError": null,
    "logPath": "/home/lab/.local/share/studio.tzor.desktop/engine_store/serial.log",
    "lineCount": 0,
    "lines": []
  },
  "serial_monitor_get_lines_since": {
    "selectedPort": "/dev/ttyUSB0",
    "baudRate": 115200,
    "connected": true,
    "status": "Connected to /dev/ttyUSB0",
    "lastError": null,
    "logPath": "/home/lab/.local/share/studio.tzor.desktop/engine_store/serial.log",
    "lineCount": 2,
    "oldestSeq": 1,
    "newestSeq": 2,
    "droppedBeforeAfterSeq": false,
    "lines": [
      {
        "seq": 1,
        "hostArrivalMs": 1798485780014,
        "text": "GWECG1 boot ok"
      },
      {
        "seq": 2,
        "hostArrivalMs": 1798485780014,
        "text": "{\"kind\":\"gateway_device_name\",\"device_id\":11,\"name\":\"Desk\"}"
      }
    ]
  },
  "serial_monitor_send_line": {
    "selectedPort": "/dev/ttyUSB0",
    "baudRate": 115200,
    "connected": true,
    "status": "Connected to /dev/ttyUSB0",
    "lastError": null,
    "logPath": "/home/lab/.local/share/studio.tzor.desktop/engine_store/serial.log",
    "lineCount": 3,
    "lines": [
      {
        "seq": 1,
        "hostArrivalMs": 1798485780014,
        "text": "GWECG1 boot ok"
      },
      {
        "seq": 2,
        "hostArrivalMs": 1798485780014,
        "text": "{\"kind\":\"gateway_device_name\",\"device_id\":11,\"name\":\"Desk\"}"
      },
      {
        "seq": 3,
        "hostArrivalMs": 1798485780067,
        "text": "> STATUS"
      }
    ]
  },
  "serial_monitor_close": {
    "selectedPort": "/dev/ttyUSB0",
    "baudRate": 115200,
    "connected": false,
    "status": "Disconnected",
    "lastError": null,
    "logPath": "/home/lab/.local/share/studio.tzor.desktop/engine_store/serial.log",
    "lineCount": 0,
    "lines": []
  },
  "serial_monitor_save_debug_snapshot": {
    "latestPath": "/home/lab/.local/share/studio.tzor.desktop/engine_store/gateway_debug_latest.log",
    "archivedPath": "/home/lab/.local/share/studio.tzor.desktop/engine_store/gateway_debug_1798482204695.log",
    "lineCount": 0
  },
  "presenter_window_open": {
    "created": true
  },
  "presenter_window_set_fullscreen": {
    "fullscreen": true
  },
  "presenter_window_toggle_fullscreen": {
    "fullscreen": false
  },
  "timer_window_hide": null,
  "timer_start": {
    "duration_ms": 60000,
    "is_running": true,
    "remaining_ms": 60000,
    "started_at_ms": 1798482204728
  },
  "list_questionnaire_submissions": [
    {
      "submission_id": 2,
      "session_id": 1,
      "device_id": 7,
      "created_ms": 1798482350000,
      "source": "api",
      "wearer_name": "Ann",
      "queue_position": 1,
      "assigned_ms": 1798482346735,
      "participant_id": "PP-7",
      "participant_uid": null,
      "questionnaire_id": "q0",
      "status": "completed",
      "completed_ms": 1798482350000,
      "payload": { "q0": { "intake_nickname": "Annie", "intake_photo_consent": "No" } }
    },
    {
      "submission_id": 1,
      "session_id": 1,
      "device_id": 0,
      "created_ms": 10,
      "source": "api",
      "wearer_name": null,
      "queue_position": null,
      "assigned_ms": null,
      "participant_id": null,
      "participant_uid": null,
      "questionnaire_id": null,
      "status": null,
      "completed_ms": null,
      "payload": [1]
    }
  ],
  "timer_get_state": {
    "duration_ms": 60000,
    "is_running": true,
    "remaining_ms": 59995,
    "started_at_ms": 1798482204728
  },
  "timer_stop": {
    "duration_ms": 60000,
    "is_running": false,
    "remaining_ms": 0,
    "started_at_ms": null
  },
  "engine_get_connection_info": {
    "status": "running",
    "running": true,
    "addr": "127.0.0.1:8787",
    "healthUrl": "http://127.0.0.1:8787/health",
    "wsUrl": "ws://127.0.0.1:8787/v1/stream",
    "token": null,
    "pid": 32566,
    "storeRoot": "/home/lab/.local/share/studio.tzor.desktop/engine_store",
    "logPath": "/home/lab/.local/share/TZOR Studio/logs/startup-crash.log",
    "binaryPath": "/opt/tzor/tzor-studio-app",
    "lastError": null,
    "startedAtUnixS": 1798482204
  },
  "engine_start": {
    "status": "running",
    "running": true,
    "addr": "127.0.0.1:8787",
    "healthUrl": "http://127.0.0.1:8787/health",
    "wsUrl": "ws://127.0.0.1:8787/v1/stream",
    "token": null,
    "pid": 32566,
    "storeRoot": "/home/lab/.local/share/studio.tzor.desktop/engine_store",
    "logPath": "/home/lab/.local/share/TZOR Studio/logs/startup-crash.log",
    "binaryPath": "/opt/tzor/tzor-studio-app",
    "lastError": null,
    "startedAtUnixS": 1798482204
  },
  "engine_stop": {
    "status": "running",
    "running": true,
    "addr": "127.0.0.1:8787",
    "healthUrl": "http://127.0.0.1:8787/health",
    "wsUrl": "ws://127.0.0.1:8787/v1/stream",
    "token": null,
    "pid": 32566,
    "storeRoot": "/home/lab/.local/share/studio.tzor.desktop/engine_store",
    "logPath": "/home/lab/.local/share/TZOR Studio/logs/startup-crash.log",
    "binaryPath": "/opt/tzor/tzor-studio-app",
    "lastError": null,
    "startedAtUnixS": 1798482204
  },
  "engine_restart": {
    "status": "running",
    "running": true,
    "addr": "127.0.0.1:8787",
    "healthUrl": "http://127.0.0.1:8787/health",
    "wsUrl": "ws://127.0.0.1:8787/v1/stream",
    "token": null,
    "pid": 32566,
    "storeRoot": "/home/lab/.local/share/studio.tzor.desktop/engine_store",
    "logPath": "/home/lab/.local/share/TZOR Studio/logs/startup-crash.log",
    "binaryPath": "/opt/tzor/tzor-studio-app",
    "lastError": null,
    "startedAtUnixS": 1798482204
  },
  "engine_read_log_tail": "1798482204696 pid=32566 presenter_window_open invoked\n1798482204696 pid=32566 presenter window create begin\n1798482204696 pid=32566 presenter window create complete\n",
  "dialog_pick_file": null,
  "dialog_pick_folder": null,
  "send_marker": {
    "gateway_addr": "127.0.0.21:14620",
    "gateway_target": "127.0.0.21:14620",
    "id_source": "logical-stable",
    "label": "Start",
    "marker_id": 42,
    "status": "sent",
    "target_count": 1
  },
  "speed_test_gateway_direct_link": {
    "success": true,
    "summary": "UDP stream 64 B: 1.84 Mbit/s, 0.0 % loss",
    "download_mbps": 1.84,
    "roundtrip_mbps": null,
    "received_packets": 360,
    "sent_packets": 360,
    "loss_percent": 0.0,
    "packet_size_bytes": 64,
    "best_setup_label": "64 B",
    "stable": true,
    "trials": [
      {
        "setup_label": "64 B",
        "download_mbps": 1.84,
        "received_packets": 360,
        "sent_packets": 360,
        "loss_percent": 0.0,
        "stable": true
      }
    ]
  },
  "open_tzodatai_in_pelxon": null,
  "profile_camera_capture_linux": "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAEBAQ==",
  "serial_monitor_read_log_tail": "",
  "device_time_set": {
    "ok": true,
    "command": "time_set",
    "device_id": 11,
    "epoch": 1767225600,
    "epoch_ms": null,
    "tz_offset_minutes": 60,
    "tz_offset_15min": 4,
    "trust_tier": "manual",
    "confirm": true,
    "idempotency_key": null,
    "idempotent_replay": false,
    "bridge_mode": null,
    "command_text": null,
    "transport": "gateway_udp",
    "frame_len_bytes": null,
    "payload_len_bytes": null,
    "warnings": [],
    "client": null,
    "source": null,
    "ts_ms": 1767225600123
  },
  "gateway_time_set": {
    "ok": true,
    "command": "gw_time",
    "gateway_id": 3,
    "epoch": 1767225600,
    "tz_offset_minutes": 60,
    "trust_tier": "manual",
    "source": "desktop",
    "warnings": [],
    "ts_ms": 1767225600123
  },
  "audit_marker_storage": {
    "ok": false,
    "file_path": "/home/lab/rec.kvd",
    "device_id": 11,
    "session_id": 1,
    "expected": [
      "MK:1:a",
      "MK:2:b"
    ],
    "actual": [
      "MK:1:a",
      "MK:2:b",
      "MK:2:b"
    ],
    "first_mismatch_index": 2,
    "duplicate_actual_markers": [
      "MK:2:b"
    ]
  },
  "power_off_gateway": null,
  "power_off_gateway_legacy": null,

  "participants_action": [
    {
      "participant_id": "P001",
      "participant_uid": "abd68d21-5b3c-44c6-a2b6-0985d9894a95",
      "display_name": "Ann",
      "status": "registered",
      "assigned_device_id": 7,
      "phase_status": "starting",
      "created_ms": 1798488991041,
      "updated_ms": 1798488992063,
      "started_ms": null,
      "finished_ms": null,
      "assignment_revision": 1798488991545,
      "study_info": {
        "electrode_distance": "200",
        "updated_ms": 1798488992063,
        "source": "external",
        "revision": 1798488992063
      },
      "effective_study_info": {
        "subject_id": "P001",
        "study": "S1",
        "session": "1",
        "comment": "",
        "electrode_distance": "200"
      },
      "study_info_readiness": {
        "data_complete": true,
        "missing_fields": [],
        "provisioning_status": "ready_to_send",
        "can_start_recording": false,
        "blocking_reason": "not_sent",
        "blocking_message": "Waiting for Studio to send and verify Study Info.",
        "device_id": 7
      }
    }
  ],
  "get_study_info_defaults": {
    "default_study": "S1",
    "default_session": "1",
    "revision": 1798488990536,
    "updated_ms": 1798488990536,
    "updated_by": "studio",
    "automatic_when_ready": true
  },
  "save_study_info_defaults": {
    "default_study": "S1",
    "default_session": "1",
    "revision": 1798488990536,
    "updated_ms": 1798488990536,
    "updated_by": "studio",
    "automatic_when_ready": true
  },
  "begin_study_provisioning": {
    "attemptId": "study-1798488993083-88bd6144f6bcf1bb"
  },
  "persist_study_provisioning_proof": null,
  "persist_study_provisioning_failure": null,
  "log_settings_get": {
    "centralLogLocation": "/home/lab/TZORStudioPresenterLogs",
    "root": "/home/lab/TZORStudioPresenterLogs",
    "version": 1,
    "autoCreatedDefault": true
  },
  "log_settings_set_central_location": {
    "centralLogLocation": "/home/lab/TZORStudioPresenterLogs",
    "root": "/home/lab/TZORStudioPresenterLogs",
    "version": 1,
    "autoCreatedDefault": true
  },
  "log_settings_pick": {
    "centralLogLocation": "/home/lab/TZORStudioPresenterLogs",
    "root": "/home/lab/TZORStudioPresenterLogs",
    "version": 1,
    "autoCreatedDefault": true
  },
  "log_settings_tail": [],
  "log_settings_counts": {
    "diagnostics": 1,
    "participant": 6
  },
  "log_settings_bytes": {
    "diagnostics": 888,
    "participant": 1946
  },
  "log_settings_last_write_error": null
};
// The runtime snapshot with the new host name, as the network command answers.
DESKTOP_ANSWERS.set_local_network_config = { ...(DESKTOP_ANSWERS.get_snapshot as Record<string, unknown>), api_hostname: "stage-pc" };

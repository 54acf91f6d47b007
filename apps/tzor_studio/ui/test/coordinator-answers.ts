// What the headless studio sends the coordinator page, recorded from a run of
// tzor-studio-app --headless fed by the fake gateway (devices 7 to 9, recording) and one idle
// device 30, after an operator without a name assigned "Ann" to device 30, moved her to
// anticipation, saved an intake answer, asked for recording and started the timer.
export const COORD_STATUS = {
  "api_version": "v1",
  "control": {
    "participants": [
      {
        "device_id": 30,
        "main_confirmed_ms": null,
        "notes": [],
        "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
        "phase_status": "starting",
        "questionnaire": {
          "q0": {
            "intake_nickname": "Annie"
          }
        },
        "questionnaire_progress": {
          "q0": {
            "completed_at_ms": null,
            "questionnaire_id": "q0",
            "started_at_ms": 1798486968785,
            "status": "in_progress",
            "updated_at_ms": 1798486968785
          }
        },
        "stage": "anticipation",
        "updated_ms": 1798486968785,
        "wearer": {
          "assigned_ms": 1798486968763,
          "metadata": {
            "profile_image_url": null
          },
          "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
          "profile_image_data_url": null,
          "queue_position": null,
          "study_id": "PP-30",
          "study_info": {
            "electrode_distance": "200",
            "revision": 1798486968763,
            "source": "client:op-1",
            "updated_ms": 1798486968763
          },
          "study_info_readiness": {
            "blocking_message": "Study info is incomplete.",
            "blocking_reason": "defaults_missing",
            "can_start_recording": false,
            "data_complete": false,
            "device_id": 30,
            "missing_fields": [
              "default_study",
              "default_session"
            ],
            "provisioning_status": "incomplete"
          },
          "wearer_id": "PP-30",
          "wearer_name": "Ann"
        }
      }
    ],
    "presenter_notes": [],
    "presenter_notes_updated_ms": 0,
    "updated_ms": 1798486968785
  },
  "devices": [
    {
      "alias": null,
      "anomaly_pct": 0,
      "battery": 80,
      "capability_flags": 3,
      "contact_quality": 90,
      "device_id": 7,
      "electrode_detached": false,
      "gateway_last_sync_ms": 250,
      "gateway_ntp_synced": true,
      "gateway_skew_ms": 0,
      "hr_bpm": 79,
      "hr_confidence": 90,
      "hr_held": false,
      "hr_valid": true,
      "main_confirmed_ms": null,
      "notes": [],
      "phase_status": "starting",
      "protocol_status_flags": 0,
      "protocol_status_seen_ms": 1798486964962,
      "quality": 90,
      "questionnaire": {},
      "questionnaire_progress": {},
      "questionnaire_status": null,
      "recording_status": {
        "acquiring": true,
        "agreement": "no_intent",
        "device_actual": "recording",
        "device_summary_at_ms": 1798486970713,
        "finalize_seq": 0,
        "intent": null,
        "intent_at_ms": null,
        "last_seen_ms": 1798486971212,
        "sd_ok": true,
        "stale": false,
        "status": "online_acquiring"
      },
      "resp_age_ms": null,
      "resp_confidence": null,
      "resp_envelope": null,
      "resp_flags": null,
      "resp_interval_ms": null,
      "resp_invalidation_reason": null,
      "resp_phase_deg": null,
      "resp_rate_bpm": null,
      "resp_signal_quality": null,
      "resp_source": null,
      "resp_z_sample": null,
      "resp_z_signal_quality": null,
      "rr_ms": 857,
      "time_trust_state": "gateway_trusted",
      "wearer": null
    },
    {
      "alias": null,
      "anomaly_pct": 0,
      "battery": 80,
      "capability_flags": 3,
      "contact_quality": 90,
      "device_id": 8,
      "electrode_detached": false,
      "gateway_last_sync_ms": 583,
      "gateway_ntp_synced": true,
      "gateway_skew_ms": 0,
      "hr_bpm": 80,
      "hr_confidence": 90,
      "hr_held": false,
      "hr_valid": true,
      "main_confirmed_ms": null,
      "notes": [],
      "phase_status": "starting",
      "protocol_status_flags": 0,
      "protocol_status_seen_ms": 1798486965296,
      "quality": 90,
      "questionnaire": {},
      "questionnaire_progress": {},
      "questionnaire_status": null,
      "recording_status": {
        "acquiring": true,
        "agreement": "no_intent",
        "device_actual": "recording",
        "device_summary_at_ms": 1798486971046,
        "finalize_seq": 0,
        "intent": null,
        "intent_at_ms": null,
        "last_seen_ms": 1798486971546,
        "sd_ok": true,
        "stale": false,
        "status": "online_acquiring"
      },
      "resp_age_ms": null,
      "resp_confidence": null,
      "resp_envelope": null,
      "resp_flags": null,
      "resp_interval_ms": null,
      "resp_invalidation_reason": null,
      "resp_phase_deg": null,
      "resp_rate_bpm": null,
      "resp_signal_quality": null,
      "resp_source": null,
      "resp_z_sample": null,
      "resp_z_signal_quality": null,
      "rr_ms": 857,
      "time_trust_state": "gateway_trusted",
      "wearer": null
    },
    {
      "alias": null,
      "anomaly_pct": 0,
      "battery": 80,
      "capability_flags": 3,
      "contact_quality": 90,
      "device_id": 9,
      "electrode_detached": false,
      "gateway_last_sync_ms": 917,
      "gateway_ntp_synced": true,
      "gateway_skew_ms": 0,
      "hr_bpm": 81,
      "hr_confidence": 80,
      "hr_held": false,
      "hr_valid": true,
      "main_confirmed_ms": null,
      "notes": [],
      "phase_status": "starting",
      "protocol_status_flags": 0,
      "protocol_status_seen_ms": 1798486965630,
      "quality": 90,
      "questionnaire": {},
      "questionnaire_progress": {},
      "questionnaire_status": null,
      "recording_status": {
        "acquiring": true,
        "agreement": "no_intent",
        "device_actual": "recording",
        "device_summary_at_ms": 1798486971379,
        "finalize_seq": 0,
        "intent": null,
        "intent_at_ms": null,
        "last_seen_ms": 1798486971379,
        "sd_ok": true,
        "stale": false,
        "status": "online_acquiring"
      },
      "resp_age_ms": null,
      "resp_confidence": null,
      "resp_envelope": null,
      "resp_flags": null,
      "resp_interval_ms": null,
      "resp_invalidation_reason": null,
      "resp_phase_deg": null,
      "resp_rate_bpm": null,
      "resp_signal_quality": null,
      "resp_source": null,
      "resp_z_sample": null,
      "resp_z_signal_quality": null,
      "rr_ms": 740,
      "time_trust_state": "gateway_trusted",
      "wearer": null
    },
    {
      "alias": null,
      "anomaly_pct": 0,
      "battery": 0,
      "capability_flags": null,
      "contact_quality": 0,
      "device_id": 30,
      "electrode_detached": false,
      "gateway_last_sync_ms": null,
      "gateway_ntp_synced": null,
      "gateway_skew_ms": null,
      "hr_bpm": 0,
      "hr_confidence": 0,
      "hr_held": false,
      "hr_valid": true,
      "main_confirmed_ms": null,
      "notes": [],
      "phase_status": "starting",
      "protocol_status_flags": null,
      "protocol_status_seen_ms": null,
      "quality": 0,
      "questionnaire": {
        "q0": {
          "intake_nickname": "Annie"
        }
      },
      "questionnaire_progress": {
        "q0": {
          "completed_at_ms": null,
          "questionnaire_id": "q0",
          "started_at_ms": 1798486968785,
          "status": "in_progress",
          "updated_at_ms": 1798486968785
        }
      },
      "questionnaire_status": null,
      "recording_status": {
        "acquiring": false,
        "agreement": "pending",
        "device_actual": "idle",
        "device_summary_at_ms": 1798486971204,
        "finalize_seq": null,
        "intent": "start",
        "intent_at_ms": 1798486969041,
        "last_seen_ms": 1798486971204,
        "sd_ok": true,
        "stale": false,
        "status": "online_idle"
      },
      "resp_age_ms": null,
      "resp_confidence": null,
      "resp_envelope": null,
      "resp_flags": null,
      "resp_interval_ms": null,
      "resp_invalidation_reason": null,
      "resp_phase_deg": null,
      "resp_rate_bpm": null,
      "resp_signal_quality": null,
      "resp_source": null,
      "resp_z_sample": null,
      "resp_z_signal_quality": null,
      "rr_ms": 0,
      "time_trust_state": "unknown",
      "wearer": {
        "assigned_ms": 1798486968763,
        "metadata": {
          "profile_image_url": null
        },
        "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
        "profile_image_data_url": null,
        "queue_position": null,
        "study_id": "PP-30",
        "study_info": {
          "electrode_distance": "200",
          "revision": 1798486968763,
          "source": "client:op-1",
          "updated_ms": 1798486968763
        },
        "study_info_readiness": {
          "blocking_message": "Study info is incomplete.",
          "blocking_reason": "defaults_missing",
          "can_start_recording": false,
          "data_complete": false,
          "device_id": 30,
          "missing_fields": [
            "default_study",
            "default_session"
          ],
          "provisioning_status": "incomplete"
        },
        "wearer_id": "PP-30",
        "wearer_name": "Ann"
      }
    }
  ],
  "gateways": [
    {
      "dropped_dup": 0,
      "ecg_bad_len_total": 0,
      "ecg_bad_magic_total": 0,
      "ecg_drop_queue_total": 0,
      "ecg_drop_udp_total": 0,
      "ecg_forwarded_total": 0,
      "ecg_late_or_reordered_total": 0,
      "ecg_rx_total": 0,
      "ecg_sample_gap_total": 0,
      "ecg_sequence_gap_total": 0,
      "gateway_battery_pct": null,
      "gw_id": 0,
      "heartbeat_ms": 501,
      "last_packet_from_gw_ms": 1798486971204,
      "last_seen_ms": 1798486971204,
      "last_source_addr": "127.0.0.1:43336",
      "marker_ack_fail_total": 0,
      "marker_ack_ok_total": 0,
      "marker_id_collisions": 0,
      "marker_pending_total": 0,
      "marker_retry_total": 0,
      "marker_timeout_total": 0,
      "marker_tx_total": 0,
      "packets_forward_observed": 0,
      "packets_ok": 13,
      "packets_rx": 13,
      "parse_err": 0,
      "queue_depth": 0,
      "queue_high_water": 0,
      "relay_buffer_depth": 0,
      "relay_buffer_drop_total": 0,
      "relay_drop_auth_total": 0,
      "relay_drop_dup_total": 0,
      "relay_drop_ttl_total": 0,
      "relay_forwarded_total": 0,
      "relay_last_forward_path": "direct",
      "relay_rx_total": 0,
      "relay_tx_total": 0,
      "transport": "ethernet",
      "udp_blocked_total": 0,
      "udp_err_total": 0,
      "wifi_reconnect_total": 0
    },
    {
      "dropped_dup": 0,
      "ecg_bad_len_total": 0,
      "ecg_bad_magic_total": 0,
      "ecg_drop_queue_total": 0,
      "ecg_drop_udp_total": 0,
      "ecg_forwarded_total": 321,
      "ecg_late_or_reordered_total": 0,
      "ecg_rx_total": 321,
      "ecg_sample_gap_total": 0,
      "ecg_sequence_gap_total": 0,
      "gateway_battery_pct": 90,
      "gw_id": 1,
      "heartbeat_ms": 11,
      "last_packet_from_gw_ms": 1798486971539,
      "last_seen_ms": 1798486971539,
      "last_source_addr": "127.0.0.1:55590",
      "marker_ack_fail_total": 0,
      "marker_ack_ok_total": 0,
      "marker_id_collisions": 0,
      "marker_pending_total": 0,
      "marker_retry_total": 0,
      "marker_timeout_total": 0,
      "marker_tx_total": 0,
      "packets_forward_observed": 0,
      "packets_ok": 21,
      "packets_rx": 21,
      "parse_err": 0,
      "queue_depth": 0,
      "queue_high_water": 0,
      "relay_buffer_depth": 0,
      "relay_buffer_drop_total": 0,
      "relay_drop_auth_total": 0,
      "relay_drop_dup_total": 0,
      "relay_drop_ttl_total": 0,
      "relay_forwarded_total": 19,
      "relay_last_forward_path": "direct",
      "relay_rx_total": 19,
      "relay_tx_total": 0,
      "transport": "ethernet",
      "udp_blocked_total": 0,
      "udp_err_total": 0,
      "wifi_reconnect_total": 0
    }
  ],
  "kind": "ingress.status",
  "participants": [
    {
      "device_id": 30,
      "main_confirmed_ms": null,
      "notes": [],
      "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
      "phase_status": "starting",
      "questionnaire": {
        "q0": {
          "intake_nickname": "Annie"
        }
      },
      "questionnaire_progress": {
        "q0": {
          "completed_at_ms": null,
          "questionnaire_id": "q0",
          "started_at_ms": 1798486968785,
          "status": "in_progress",
          "updated_at_ms": 1798486968785
        }
      },
      "stage": "anticipation",
      "updated_ms": 1798486968785,
      "wearer": {
        "assigned_ms": 1798486968763,
        "metadata": {
          "profile_image_url": null
        },
        "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
        "profile_image_data_url": null,
        "queue_position": null,
        "study_id": "PP-30",
        "study_info": {
          "electrode_distance": "200",
          "revision": 1798486968763,
          "source": "client:op-1",
          "updated_ms": 1798486968763
        },
        "study_info_readiness": {
          "blocking_message": "Study info is incomplete.",
          "blocking_reason": "defaults_missing",
          "can_start_recording": false,
          "data_complete": false,
          "device_id": 30,
          "missing_fields": [
            "default_study",
            "default_session"
          ],
          "provisioning_status": "incomplete"
        },
        "wearer_id": "PP-30",
        "wearer_name": "Ann"
      }
    }
  ],
  "score": {
    "active_devices": 3,
    "current": 80,
    "last_updated_ms": 1798486971379,
    "points": [
      {
        "ts_ms": 1798486964712,
        "value": 80
      },
      {
        "ts_ms": 1798486965046,
        "value": 80
      },
      {
        "ts_ms": 1798486965201,
        "value": 80
      }
    ]
  },
  "session": {
    "ended_at_ms": null,
    "id": 1,
    "name": "default",
    "notes": "",
    "started_at_ms": null,
    "status": "idle"
  },
  "ts_ms": 1798486971551
};
export const COORD_CONTROL_QUESTIONNAIRE = {
  "client": {
    "client_id": "op-1",
    "client_name": null,
    "client_platform": "web",
    "client_role": "coordinator"
  },
  "command": "questionnaire",
  "device_id": 30,
  "kind": "ingress.control",
  "request_id": null,
  "source": "client:op-1",
  "ts_ms": 1798486968786,
  "value": {
    "client": {
      "client_id": "op-1",
      "client_name": null,
      "client_platform": "web",
      "client_role": "coordinator"
    },
    "participant": {
      "device_id": 30,
      "main_confirmed_ms": null,
      "notes": [],
      "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
      "phase_status": "starting",
      "questionnaire": {
        "q0": {
          "intake_nickname": "Annie"
        }
      },
      "questionnaire_progress": {
        "q0": {
          "completed_at_ms": null,
          "questionnaire_id": "q0",
          "started_at_ms": 1798486968785,
          "status": "in_progress",
          "updated_at_ms": 1798486968785
        }
      },
      "stage": "anticipation",
      "updated_ms": 1798486968785,
      "wearer": {
        "assigned_ms": 1798486968763,
        "metadata": {
          "profile_image_url": null
        },
        "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
        "profile_image_data_url": null,
        "queue_position": null,
        "study_id": "PP-30",
        "study_info": {
          "electrode_distance": "200",
          "revision": 1798486968763,
          "source": "client:op-1",
          "updated_ms": 1798486968763
        },
        "wearer_id": "PP-30",
        "wearer_name": "Ann"
      }
    },
    "questionnaire": {
      "q0": {
        "intake_nickname": "Annie"
      }
    },
    "questionnaire_id": "q0",
    "questionnaire_progress": {
      "q0": {
        "completed_at_ms": null,
        "questionnaire_id": "q0",
        "started_at_ms": 1798486968785,
        "status": "in_progress",
        "updated_at_ms": 1798486968785
      }
    },
    "questionnaire_status": "in_progress"
  }
};
export const COORD_RECORDING_MESSAGES = [
  {
    "devices": [],
    "kind": "recording.status",
    "ts_ms": 1798486964707
  },
  {
    "devices": [
      {
        "device_id": 30,
        "recording_status": {
          "acquiring": false,
          "agreement": "no_intent",
          "device_actual": "idle",
          "device_summary_at_ms": 1798486968705,
          "finalize_seq": null,
          "intent": null,
          "intent_at_ms": null,
          "last_seen_ms": 1798486968705,
          "sd_ok": true,
          "stale": false,
          "status": "online_idle"
        }
      }
    ],
    "kind": "recording.status",
    "ts_ms": 1798486968777
  }
];
export const COORD_DEVICE_LIST = [
  {
    "device_id": 7,
    "alias": null,
    "last_seen_ms": 1798486968712,
    "last_seq": 5,
    "last_seq_raw": 5,
    "score": 80,
    "hr_bpm": 77,
    "rr_ms": 779,
    "hr_confidence": 80,
    "contact_quality": 90,
    "hr_valid": true,
    "hr_held": false,
    "hr_age_ms": 0,
    "hr_source": "CH4",
    "quality": 90,
    "motion": 0,
    "motion_activity": 0,
    "motion_cadence": 0,
    "anomaly_pct": 0,
    "last_imu_seen_ms": null,
    "imu_accel_x": null,
    "imu_accel_y": null,
    "imu_accel_z": null,
    "imu_gyro_x": null,
    "imu_gyro_y": null,
    "imu_gyro_z": null,
    "resp_rate_bpm": null,
    "resp_confidence": null,
    "resp_signal_quality": null,
    "resp_phase_deg": null,
    "resp_age_ms": null,
    "resp_interval_ms": null,
    "resp_invalidation_reason": null,
    "resp_source": null,
    "resp_flags": null,
    "last_resp_summary_seen_ms": null,
    "resp_z_sample": null,
    "resp_envelope": null,
    "resp_z_signal_quality": null,
    "last_resp_z_feature_seen_ms": null,
    "battery": 80,
    "flags": 13,
    "finalize_seq": 0,
    "capability_flags": 3,
    "protocol_status_flags": 0,
    "summary_payload_version": 3,
    "current_summary_period_ms": 1000,
    "idle_summary_period_ms": 1000,
    "active_summary_period_ms": 1000,
    "protocol_uptime_ms": 250,
    "gateway_ntp_synced": true,
    "gateway_last_sync_ms": 250,
    "gateway_skew_ms": 0,
    "protocol_status_seen_ms": 1798486964962,
    "capability_seen_ms": null,
    "protocol_version": 3,
    "quality_fail_count": 0,
    "acquiring": true,
    "recording": {
      "device_actual": "recording",
      "device_summary_at_ms": 1798486968712
    },
    "time_trust_state": "gateway_trusted",
    "transport": "ethernet",
    "sd_ok": true,
    "electrode_detached": false,
    "status": "online_acquiring",
    "epoch": 0,
    "seq_rollbacks": 0,
    "last_restart_ms": null,
    "gw_last": 1,
    "duplicate_count": 0,
    "stale": false
  },
  {
    "device_id": 30,
    "alias": null,
    "last_seen_ms": 1798486968705,
    "last_seq": 7,
    "last_seq_raw": 7,
    "score": 0,
    "hr_bpm": 0,
    "rr_ms": 0,
    "hr_confidence": 0,
    "contact_quality": 0,
    "hr_valid": true,
    "hr_held": false,
    "hr_age_ms": 0,
    "hr_source": "CH4",
    "quality": 0,
    "motion": 0,
    "motion_activity": 0,
    "motion_cadence": 0,
    "anomaly_pct": 0,
    "last_imu_seen_ms": null,
    "imu_accel_x": null,
    "imu_accel_y": null,
    "imu_accel_z": null,
    "imu_gyro_x": null,
    "imu_gyro_y": null,
    "imu_gyro_z": null,
    "resp_rate_bpm": null,
    "resp_confidence": null,
    "resp_signal_quality": null,
    "resp_phase_deg": null,
    "resp_age_ms": null,
    "resp_interval_ms": null,
    "resp_invalidation_reason": null,
    "resp_source": null,
    "resp_flags": null,
    "last_resp_summary_seen_ms": null,
    "resp_z_sample": null,
    "resp_envelope": null,
    "resp_z_signal_quality": null,
    "last_resp_z_feature_seen_ms": null,
    "battery": 0,
    "flags": 12,
    "finalize_seq": null,
    "capability_flags": null,
    "protocol_status_flags": null,
    "summary_payload_version": 3,
    "current_summary_period_ms": null,
    "idle_summary_period_ms": null,
    "active_summary_period_ms": null,
    "protocol_uptime_ms": null,
    "gateway_ntp_synced": null,
    "gateway_last_sync_ms": null,
    "gateway_skew_ms": null,
    "protocol_status_seen_ms": null,
    "capability_seen_ms": null,
    "protocol_version": 3,
    "quality_fail_count": 8,
    "acquiring": false,
    "recording": {
      "device_actual": "idle",
      "device_summary_at_ms": 1798486968705
    },
    "time_trust_state": "unknown",
    "transport": "ethernet",
    "sd_ok": true,
    "electrode_detached": false,
    "status": "online_idle",
    "epoch": 0,
    "seq_rollbacks": 0,
    "last_restart_ms": null,
    "gw_last": 0,
    "duplicate_count": 0,
    "stale": false
  }
];
export const COORD_RECORDING_ANSWER = {
  "client": {
    "client_id": "op-1",
    "client_name": null,
    "client_platform": "web",
    "client_role": "coordinator"
  },
  "command": "start_recording",
  "debug": [
    {
      "acquiring": true,
      "code": "recording_intent_recorded",
      "device_state": "pending",
      "status": "transport_timeout",
      "ts_ms": 1798486969041
    }
  ],
  "device_id": 30,
  "errors": [],
  "ok": true,
  "request_id": null,
  "source": "client:op-1",
  "state": {
    "accepted": true,
    "acquiring_legacy": false,
    "agreement": "pending",
    "command_text": "r",
    "device_actual": "idle",
    "device_state": "pending",
    "device_summary_at_ms": 1798486969203,
    "gateway_command": "GWCORE1 SEND SINGLE 30 0 72",
    "intent": "start",
    "intent_at_ms": 1798486969041,
    "last_seen_ms": 1798486968705,
    "message": "recording command transport timed out before Core confirmation",
    "recording": true,
    "source": "gateway",
    "status": "transport_timeout",
    "timeout_ms": 500,
    "transport": "gateway_command_bridge"
  },
  "warnings": [
    {
      "code": "transport_timeout",
      "gateway_phase": null,
      "gateway_request_id": null,
      "gateway_result": null,
      "gateway_status": null,
      "message": "recording command transport timed out before Core confirmation"
    }
  ]
};
export const COORD_ASSIGN_ANSWER = {
  "client": {
    "client_id": "op-1",
    "client_name": null,
    "client_platform": "web",
    "client_role": "coordinator"
  },
  "command": "assign_wearer",
  "debug": [
    {
      "code": "wearer_assignment_processed",
      "queue_position": null,
      "stage": "preparation",
      "ts_ms": 1798486968763,
      "wearer_id": "PP-30"
    }
  ],
  "device_id": 30,
  "errors": [],
  "ok": true,
  "request_id": null,
  "source": "client:op-1",
  "state": {
    "canonical_participant": {
      "assigned_device_id": 30,
      "assignment_revision": 1798486968763,
      "created_ms": 1798486968763,
      "display_name": "Ann",
      "finished_ms": null,
      "participant_id": "PP-30",
      "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
      "phase_status": "starting",
      "started_ms": null,
      "status": "registered",
      "study_info": {
        "electrode_distance": "200",
        "revision": 1798486968763,
        "source": "client:op-1",
        "updated_ms": 1798486968763
      },
      "study_info_readiness": {
        "blocking_message": "Study info is incomplete.",
        "blocking_reason": "defaults_missing",
        "can_start_recording": false,
        "data_complete": false,
        "device_id": 30,
        "missing_fields": [
          "default_study",
          "default_session"
        ],
        "provisioning_status": "incomplete"
      },
      "updated_ms": 1798486968763
    },
    "client": {
      "client_id": "op-1",
      "client_name": null,
      "client_platform": "web",
      "client_role": "coordinator"
    },
    "metadata": {
      "profile_image_url": null
    },
    "participant": {
      "device_id": 30,
      "main_confirmed_ms": null,
      "notes": [],
      "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
      "phase_status": "starting",
      "questionnaire": {},
      "questionnaire_progress": {},
      "stage": "preparation",
      "updated_ms": 1798486968764,
      "wearer": {
        "assigned_ms": 1798486968763,
        "metadata": {
          "profile_image_url": null
        },
        "participant_uid": "dc8187c2-96cc-40ac-b252-c538930263de",
        "profile_image_data_url": null,
        "queue_position": null,
        "study_id": "PP-30",
        "study_info": {
          "electrode_distance": "200",
          "revision": 1798486968763,
          "source": "client:op-1",
          "updated_ms": 1798486968763
        },
        "study_info_readiness": {
          "blocking_message": "Study info is incomplete.",
          "blocking_reason": "defaults_missing",
          "can_start_recording": false,
          "data_complete": false,
          "device_id": 30,
          "missing_fields": [
            "default_study",
            "default_session"
          ],
          "provisioning_status": "incomplete"
        },
        "wearer_id": "PP-30",
        "wearer_name": "Ann"
      }
    },
    "profile_image_data_url": null,
    "profile_image_url": null,
    "queue_position": null,
    "wearer_name": "Ann"
  },
  "warnings": [
    {
      "code": "queue_position_not_set",
      "device_id": 30,
      "message": "no queue position provided; device 30 will be appended in arrival order"
    }
  ]
};
export const COORD_TIMER_START_ANSWER = {
  "duration_ms": 90000,
  "is_running": true,
  "remaining_ms": 90000,
  "started_at_ms": 1798486969547
};

// What the headless studio sends on its HTTP API and /v1/stream, recorded from a run of
// tzor-studio-app --headless fed by the fake gateway (three devices, live ECG) in a private
// network namespace, with one wearer put on device 1001, a timer and an event. The two-lead ECG
// frame is the back end's golden (a single-lead frame writes "alt_samples":null).
export const HEALTH = {
  "ok": true
};
export const CONTROL_STATUS = {
  "api_version": "v1",
  "control": {
    "participants": [
      {
        "device_id": 1001,
        "main_confirmed_ms": null,
        "notes": [],
        "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
        "phase_status": "starting",
        "questionnaire": {},
        "questionnaire_progress": {},
        "stage": "anticipation",
        "updated_ms": 1798482346768,
        "wearer": {
          "assigned_ms": 1798482346735,
          "metadata": {
            "profile_image_url": null
          },
          "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
          "profile_image_data_url": null,
          "queue_position": 1,
          "study_info_readiness": {
            "blocking_message": "Study info is incomplete.",
            "blocking_reason": "defaults_missing",
            "can_start_recording": false,
            "data_complete": false,
            "device_id": 1001,
            "missing_fields": [
              "default_study",
              "default_session",
              "electrode_distance"
            ],
            "provisioning_status": "incomplete"
          },
          "wearer_id": "P-1",
          "wearer_name": "Ann"
        }
      }
    ],
    "presenter_notes": [],
    "presenter_notes_updated_ms": 0,
    "updated_ms": 1798482346768
  },
  "devices": [
    {
      "alias": null,
      "anomaly_pct": 0,
      "battery": 80,
      "capability_flags": 3,
      "contact_quality": 90,
      "device_id": 1,
      "electrode_detached": false,
      "gateway_last_sync_ms": 255,
      "gateway_ntp_synced": true,
      "gateway_skew_ms": 0,
      "hr_bpm": 71,
      "hr_confidence": 90,
      "hr_held": false,
      "hr_valid": true,
      "main_confirmed_ms": null,
      "notes": [],
      "phase_status": "starting",
      "protocol_status_flags": 0,
      "protocol_status_seen_ms": 1798482343784,
      "quality": 90,
      "questionnaire": {},
      "questionnaire_progress": {},
      "questionnaire_status": null,
      "recording_status": {
        "acquiring": true,
        "agreement": "no_intent",
        "device_actual": "recording",
        "device_summary_at_ms": 1798482347529,
        "finalize_seq": 0,
        "intent": null,
        "intent_at_ms": null,
        "last_seen_ms": 1798482348031,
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
      "device_id": 2,
      "electrode_detached": false,
      "gateway_last_sync_ms": 583,
      "gateway_ntp_synced": true,
      "gateway_skew_ms": 0,
      "hr_bpm": 72,
      "hr_confidence": 80,
      "hr_held": false,
      "hr_valid": true,
      "main_confirmed_ms": null,
      "notes": [],
      "phase_status": "starting",
      "protocol_status_flags": 0,
      "protocol_status_seen_ms": 1798482344112,
      "quality": 90,
      "questionnaire": {},
      "questionnaire_progress": {},
      "questionnaire_status": null,
      "recording_status": {
        "acquiring": true,
        "agreement": "no_intent",
        "device_actual": "recording",
        "device_summary_at_ms": 1798482347862,
        "finalize_seq": 0,
        "intent": null,
        "intent_at_ms": null,
        "last_seen_ms": 1798482347862,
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
      "rr_ms": 833,
      "time_trust_state": "gateway_trusted",
      "wearer": null
    },
    {
      "alias": null,
      "anomaly_pct": 0,
      "battery": 80,
      "capability_flags": 3,
      "contact_quality": 90,
      "device_id": 3,
      "electrode_detached": false,
      "gateway_last_sync_ms": 916,
      "gateway_ntp_synced": true,
      "gateway_skew_ms": 0,
      "hr_bpm": 73,
      "hr_confidence": 80,
      "hr_held": false,
      "hr_valid": true,
      "main_confirmed_ms": null,
      "notes": [],
      "phase_status": "starting",
      "protocol_status_flags": 0,
      "protocol_status_seen_ms": 1798482344446,
      "quality": 90,
      "questionnaire": {},
      "questionnaire_progress": {},
      "questionnaire_status": null,
      "recording_status": {
        "acquiring": true,
        "agreement": "no_intent",
        "device_actual": "recording",
        "device_summary_at_ms": 1798482348196,
        "finalize_seq": 0,
        "intent": null,
        "intent_at_ms": null,
        "last_seen_ms": 1798482348196,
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
      "rr_ms": 821,
      "time_trust_state": "gateway_trusted",
      "wearer": null
    }
  ],
  "gateways": [
    {
      "dropped_dup": 0,
      "ecg_bad_len_total": 0,
      "ecg_bad_magic_total": 0,
      "ecg_drop_queue_total": 0,
      "ecg_drop_udp_total": 0,
      "ecg_forwarded_total": 226,
      "ecg_late_or_reordered_total": 0,
      "ecg_rx_total": 226,
      "ecg_sample_gap_total": 0,
      "ecg_sequence_gap_total": 0,
      "gateway_battery_pct": 90,
      "gw_id": 1,
      "heartbeat_ms": 16,
      "last_packet_from_gw_ms": 1798482348331,
      "last_seen_ms": 1798482348331,
      "last_source_addr": "127.0.0.1:58830",
      "marker_ack_fail_total": 0,
      "marker_ack_ok_total": 0,
      "marker_id_collisions": 0,
      "marker_pending_total": 0,
      "marker_retry_total": 0,
      "marker_timeout_total": 0,
      "marker_tx_total": 0,
      "packets_forward_observed": 0,
      "packets_ok": 15,
      "packets_rx": 15,
      "parse_err": 0,
      "queue_depth": 0,
      "queue_high_water": 0,
      "relay_buffer_depth": 0,
      "relay_buffer_drop_total": 0,
      "relay_drop_auth_total": 0,
      "relay_drop_dup_total": 0,
      "relay_drop_ttl_total": 0,
      "relay_forwarded_total": 13,
      "relay_last_forward_path": "direct",
      "relay_rx_total": 13,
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
      "device_id": 1001,
      "main_confirmed_ms": null,
      "notes": [],
      "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
      "phase_status": "starting",
      "questionnaire": {},
      "questionnaire_progress": {},
      "stage": "anticipation",
      "updated_ms": 1798482346768,
      "wearer": {
        "assigned_ms": 1798482346735,
        "metadata": {
          "profile_image_url": null
        },
        "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
        "profile_image_data_url": null,
        "queue_position": 1,
        "study_info_readiness": {
          "blocking_message": "Study info is incomplete.",
          "blocking_reason": "defaults_missing",
          "can_start_recording": false,
          "data_complete": false,
          "device_id": 1001,
          "missing_fields": [
            "default_study",
            "default_session",
            "electrode_distance"
          ],
          "provisioning_status": "incomplete"
        },
        "wearer_id": "P-1",
        "wearer_name": "Ann"
      }
    }
  ],
  "score": {
    "active_devices": 3,
    "current": 80,
    "last_updated_ms": 1798482348196,
    "points": [
      {
        "ts_ms": 1798482343529,
        "value": 80
      },
      {
        "ts_ms": 1798482343862,
        "value": 80
      },
      {
        "ts_ms": 1798482344196,
        "value": 80
      },
      {
        "ts_ms": 1798482344530,
        "value": 80
      },
      {
        "ts_ms": 1798482344862,
        "value": 80
      },
      {
        "ts_ms": 1798482345196,
        "value": 80
      },
      {
        "ts_ms": 1798482345532,
        "value": 80
      },
      {
        "ts_ms": 1798482345866,
        "value": 80
      },
      {
        "ts_ms": 1798482346198,
        "value": 80
      },
      {
        "ts_ms": 1798482346530,
        "value": 80
      },
      {
        "ts_ms": 1798482346863,
        "value": 80
      },
      {
        "ts_ms": 1798482347196,
        "value": 80
      },
      {
        "ts_ms": 1798482347529,
        "value": 80
      },
      {
        "ts_ms": 1798482347862,
        "value": 80
      },
      {
        "ts_ms": 1798482348196,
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
  "ts_ms": 1798482348333
};
export const LIVE_ECG_FRAME = {
  "kind": "live_ecg",
  "ts_ms": 1798482344233,
  "gw_id": 1,
  "rssi": -55,
  "gateway_rx_ms": 704,
  "device_id": 1,
  "stream_id": 0,
  "flags": 0,
  "sample_rate_hz": 500,
  "frame_seq": 11,
  "tick_ms": 704,
  "first_sample_index": 352,
  "sample_count": 32,
  "samples": [
    -896,
    -896,
    -768,
    -768,
    -768,
    -768,
    -768,
    -768,
    -768,
    -768,
    -768,
    -768,
    -768,
    -768,
    -768,
    -640,
    -640,
    -640,
    -640,
    -640,
    -640,
    -640,
    -640,
    -640,
    896,
    2304,
    3584,
    4736,
    5632,
    6400,
    6912,
    7168
  ],
  "alt_samples": null,
  "sequence_gap": 0,
  "sample_gap": 0,
  "reordered": false
};
export const LIVE_ECG_TWO_LEADS = {
  "kind": "live_ecg",
  "ts_ms": -1,
  "gw_id": 0,
  "rssi": -128,
  "gateway_rx_ms": 4294967295,
  "device_id": 65535,
  "stream_id": 2,
  "flags": 0,
  "sample_rate_hz": 250,
  "frame_seq": 7,
  "tick_ms": 0,
  "first_sample_index": 0,
  "sample_count": 2,
  "samples": [
    -32768,
    32767
  ],
  "alt_samples": [
    0,
    -1
  ],
  "sequence_gap": 0,
  "sample_gap": 0,
  "reordered": true
};
export const BEAT_EVENT = {
  "beat_sequence": 1,
  "beat_tick_ms": 833,
  "confidence": 90,
  "device_id": 2,
  "ecg_source": 1,
  "flags": 0,
  "kind": "beat_hr",
  "rr_ms": 857,
  "seq": 1,
  "ts_ms": 1798482344362
};
export const SESSION_EVENT_MESSAGE = {
  "created_ms": 1798482346758,
  "device_id": 1001,
  "event_id": 1798482346758789,
  "event_kind": "control.wearer",
  "kind": "session.event",
  "label": "Wearer assignment",
  "session_id": 1,
  "source": "client:bench",
  "value": {
    "canonical_participant": {
      "assigned_device_id": 1001,
      "assignment_revision": 1798482346735,
      "created_ms": 1798482346735,
      "display_name": "Ann",
      "finished_ms": null,
      "participant_id": "P-1",
      "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
      "phase_status": "starting",
      "started_ms": null,
      "status": "registered",
      "study_info_readiness": {
        "blocking_message": "Study info is incomplete.",
        "blocking_reason": "defaults_missing",
        "can_start_recording": false,
        "data_complete": false,
        "device_id": 1001,
        "missing_fields": [
          "default_study",
          "default_session",
          "electrode_distance"
        ],
        "provisioning_status": "incomplete"
      },
      "updated_ms": 1798482346735
    },
    "client": {
      "client_id": "bench",
      "client_name": "Capture",
      "client_platform": "linux",
      "client_role": "operator"
    },
    "metadata": {
      "profile_image_url": null
    },
    "participant": {
      "device_id": 1001,
      "main_confirmed_ms": null,
      "notes": [],
      "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
      "phase_status": "starting",
      "questionnaire": {},
      "questionnaire_progress": {},
      "stage": "preparation",
      "updated_ms": 1798482346736,
      "wearer": {
        "assigned_ms": 1798482346735,
        "metadata": {
          "profile_image_url": null
        },
        "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
        "profile_image_data_url": null,
        "queue_position": 1,
        "study_info_readiness": {
          "blocking_message": "Study info is incomplete.",
          "blocking_reason": "defaults_missing",
          "can_start_recording": false,
          "data_complete": false,
          "device_id": 1001,
          "missing_fields": [
            "default_study",
            "default_session",
            "electrode_distance"
          ],
          "provisioning_status": "incomplete"
        },
        "wearer_id": "P-1",
        "wearer_name": "Ann"
      }
    },
    "profile_image_data_url": null,
    "profile_image_url": null,
    "queue_position": 1,
    "wearer_name": "Ann"
  }
};
export const CONTROL_EVENT = {
  "client": {
    "client_id": "bench",
    "client_name": "Capture",
    "client_platform": "linux",
    "client_role": "operator"
  },
  "command": "assign_wearer",
  "device_id": 1001,
  "kind": "ingress.control",
  "request_id": null,
  "source": "client:bench",
  "ts_ms": 1798482346759,
  "value": {
    "canonical_participant": {
      "assigned_device_id": 1001,
      "assignment_revision": 1798482346735,
      "created_ms": 1798482346735,
      "display_name": "Ann",
      "finished_ms": null,
      "participant_id": "P-1",
      "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
      "phase_status": "starting",
      "started_ms": null,
      "status": "registered",
      "study_info_readiness": {
        "blocking_message": "Study info is incomplete.",
        "blocking_reason": "defaults_missing",
        "can_start_recording": false,
        "data_complete": false,
        "device_id": 1001,
        "missing_fields": [
          "default_study",
          "default_session",
          "electrode_distance"
        ],
        "provisioning_status": "incomplete"
      },
      "updated_ms": 1798482346735
    },
    "client": {
      "client_id": "bench",
      "client_name": "Capture",
      "client_platform": "linux",
      "client_role": "operator"
    },
    "metadata": {
      "profile_image_url": null
    },
    "participant": {
      "device_id": 1001,
      "main_confirmed_ms": null,
      "notes": [],
      "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
      "phase_status": "starting",
      "questionnaire": {},
      "questionnaire_progress": {},
      "stage": "preparation",
      "updated_ms": 1798482346736,
      "wearer": {
        "assigned_ms": 1798482346735,
        "metadata": {
          "profile_image_url": null
        },
        "participant_uid": "8866e7c1-76f1-4e05-9862-ea5dca6efb77",
        "profile_image_data_url": null,
        "queue_position": 1,
        "study_info_readiness": {
          "blocking_message": "Study info is incomplete.",
          "blocking_reason": "defaults_missing",
          "can_start_recording": false,
          "data_complete": false,
          "device_id": 1001,
          "missing_fields": [
            "default_study",
            "default_session",
            "electrode_distance"
          ],
          "provisioning_status": "incomplete"
        },
        "wearer_id": "P-1",
        "wearer_name": "Ann"
      }
    },
    "profile_image_data_url": null,
    "profile_image_url": null,
    "queue_position": 1,
    "wearer_name": "Ann"
  }
};
export const TIMER_MESSAGE = {
  "kind": "timer",
  "state": {
    "duration_ms": 60000,
    "is_running": true,
    "remaining_ms": 60000,
    "started_at_ms": 1798482346810
  },
  "ts_ms": 1798482346810
};

// The wizard's record of which agent CLIs the sidecar can run, and when it scans for them: on
// entering the agents step before any scan has ended, on request, and again 400 ms after each
// scan that found nothing, for as long as the step shows. Scans are not queued.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AdapterHealth } from '../../shell/records/serverRecords';
import { scanAdapters } from './adapterScan';

export const rescanDelayMs = 400;

export interface AdapterScanState {
  detectedAdapters: AdapterHealth[];
  scanning: boolean;
  scanDone: boolean;
  /** Starts a scan, whether or not one runs. */
  scan: () => void;
  /** The wizard enters the agents step: the first scan starts unless one has ended. */
  enterAgents: () => void;
}

export function useAdapterScan(onAgentsStep: boolean): AdapterScanState {
  const [detectedAdapters, setDetectedAdapters] = useState<AdapterHealth[]>([]);
  const [scanning, setScanning] = useState(false);
  const [scanDone, setScanDone] = useState(false);
  const closed = useRef(false);
  const latestScanDone = useRef(scanDone);
  latestScanDone.current = scanDone;

  useEffect(() => {
    closed.current = false;
    return () => {
      closed.current = true;
    };
  }, []);

  const scan = useCallback(() => {
    scanAdapters(
      {
        running: () => setScanning(true),
        ended: (adapters) => {
          if (adapters) setDetectedAdapters(adapters);
          setScanning(false);
          setScanDone(true);
        },
      },
      () => closed.current,
    );
  }, []);

  const enterAgents = useCallback(() => {
    if (!latestScanDone.current) scan();
  }, [scan]);

  const nothingFound = detectedAdapters.length === 0;
  useEffect(() => {
    if (!onAgentsStep || !scanDone || !nothingFound || scanning) return;
    const timer = setTimeout(scan, rescanDelayMs);
    return () => clearTimeout(timer);
  }, [onAgentsStep, scanDone, nothingFound, scanning, scan]);

  return { detectedAdapters, scanning, scanDone, scan, enterAgents };
}

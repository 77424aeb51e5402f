// The data-rooms page's built-in sample room, its simulated connect, and its formatters.

export type DataRoomStatus = 'ready' | 'syncing' | 'error';
export type DataFileStatus = 'processed' | 'pending' | 'error';

export interface DataRoomFile {
  id: string;
  name: string;
  type: string;
  size: number;
  records: number;
  status: DataFileStatus;
}

export interface DataRoom {
  id: string;
  name: string;
  path: string;
  status: DataRoomStatus;
  lastSync: string;
  files: DataRoomFile[];
}

const file = (id: string, name: string, type: string, size: number, records: number, status: DataFileStatus = 'processed') => ({
  id,
  name,
  type,
  size,
  records,
  status,
});

export const SAMPLE_ROOM: DataRoom = {
  id: 'sim-dr-001',
  name: 'Q4 2025 Reconciliation',
  path: '~/Documents/MORV/Q4-2025-Reconciliation',
  status: 'ready',
  lastSync: new Date(Date.now() - 900_000).toISOString(),
  files: [
    file('file-001', 'Morgan_Stanley_Oct_2025.pdf', 'pdf', 2_456_789, 127),
    file('file-002', 'Morgan_Stanley_Nov_2025.pdf', 'pdf', 3_123_456, 156),
    file('file-003', 'Morgan_Stanley_Dec_2025.pdf', 'pdf', 2_987_654, 143),
    file('file-004', 'Internal_Ledger_Q4_2025.csv', 'csv', 456_789, 412),
    file('file-005', 'Expense_Categories_2025.xlsx', 'xlsx', 234_567, 45),
    file('file-006', 'Goldman_Sachs_Dec_2025.pdf', 'pdf', 1_987_654, 89),
    file('file-007', 'JPMorgan_Q4_Statement.pdf', 'pdf', 4_567_890, 234),
    file('file-008', 'Vendor_Invoices_Batch_1.pdf', 'pdf', 8_765_432, 312),
    file('file-009', 'Vendor_Invoices_Batch_2.pdf', 'pdf', 7_654_321, 287),
    file('file-010', 'Intercompany_Transfers.csv', 'csv', 123_456, 56),
    file('file-011', 'Accruals_December_2025.xlsx', 'xlsx', 345_678, 78),
    file('file-012', 'Bank_of_America_Statement.pdf', 'pdf', 2_345_678, 167, 'pending'),
  ],
};

export const CONNECT_DELAY_MS = 1_500;
export const SYNC_DELAY_MS = 3_000;

let lastStamp = 0;

/** A millisecond stamp that never repeats within the page, so two rooms made in one millisecond keep apart. */
export function uniqueStamp(now: number = Date.now()): number {
  lastStamp = Math.max(now, lastStamp + 1);
  return lastStamp;
}

export function simulatedRoom(now: number = Date.now()): DataRoom {
  const stamp = uniqueStamp(now);
  return {
    id: `dr-${stamp}`,
    name: 'Monthly Close - January 2026',
    path: '~/Documents/MORV/Monthly-Close-Jan-2026',
    status: 'syncing',
    lastSync: new Date(now).toISOString(),
    files: [
      file(`file-${stamp}-1`, 'January_Bank_Statements.pdf', 'pdf', 3_456_789, 0, 'pending'),
      file(`file-${stamp}-2`, 'GL_Export_Jan_2026.csv', 'csv', 567_890, 0, 'pending'),
    ],
  };
}

/** The room once its simulated sync is done: ready, every file processed with 50 to 249 records. */
export function syncedRoom(room: DataRoom, random: () => number = Math.random): DataRoom {
  return {
    ...room,
    status: 'ready',
    files: room.files.map((entry) => ({ ...entry, status: 'processed', records: Math.floor(random() * 200) + 50 })),
  };
}

export function formatSyncTime(lastSync: string, now: number = Date.now()): string {
  const minutes = Math.floor((now - new Date(lastSync).getTime()) / 60_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1_024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1_024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export const roomRecords = (room: DataRoom) => room.files.reduce((sum, entry) => sum + entry.records, 0);
export const roomProcessed = (room: DataRoom) => room.files.filter((entry) => entry.status === 'processed').length;

// One JSON line per record on the console's plain log output.
export type LogLevel = 'info' | 'warn' | 'error' | 'debug';

export interface LogRecord {
  timestamp: string;
  level: LogLevel;
  message: string;
  context?: Record<string, unknown>;
  environment: 'production';
}

class Logger {
  log(level: LogLevel, message: string, context?: Record<string, unknown>): void {
    const record: LogRecord = { timestamp: new Date().toISOString(), level, message, environment: 'production' };
    if (context !== undefined) record.context = context;
    // Keys in the documented order: timestamp, level, message, context, environment.
    const ordered = {
      timestamp: record.timestamp,
      level: record.level,
      message: record.message,
      ...(record.context !== undefined ? { context: record.context } : {}),
      environment: record.environment,
    };
    console.log(JSON.stringify(ordered));
  }
  info(message: string, context?: Record<string, unknown>) {
    this.log('info', message, context);
  }
  warn(message: string, context?: Record<string, unknown>) {
    this.log('warn', message, context);
  }
  error(message: string, context?: Record<string, unknown>) {
    this.log('error', message, context);
  }
  debug(message: string, context?: Record<string, unknown>) {
    this.log('debug', message, context);
  }
}

export const logger = new Logger();

'use client';

import { Component, type ErrorInfo, type ReactNode } from 'react';
import { AlertTriangle, RefreshCw } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { apiUrl } from '@/lib/config';
import { trackCustomMetric } from '@/lib/telemetry';

export interface ErrorBoundaryProps {
  children?: ReactNode;
  fallback?: ReactNode;
  onError?: (error: Error, errorInfo: ErrorInfo) => void;
}

interface ErrorBoundaryState {
  hasError: boolean;
  error: Error | null;
  errorInfo: ErrorInfo | null;
}

/** Catches render errors of the frame's own components, reports them and offers a way back. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { hasError: false, error: null, errorInfo: null };

  static getDerivedStateFromError(error: Error): Partial<ErrorBoundaryState> {
    return { hasError: true, error, errorInfo: null };
  }

  componentDidCatch(error: Error, errorInfo: ErrorInfo): void {
    trackCustomMetric('react_error', 1, {
      message: error.message,
      stack: error.stack,
      componentStack: errorInfo.componentStack,
    });
    const report = JSON.stringify({
      message: error.message,
      stack: error.stack,
      componentStack: errorInfo.componentStack,
      url: window.location.href,
      userAgent: navigator.userAgent,
      timestamp: Date.now(),
    });
    try {
      fetch(apiUrl('/api/errors'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: report,
      }).catch((sendError) => console.error('Failed to send error to tracking service:', sendError));
    } catch (sendError) {
      console.error('Failed to send error to tracking service:', sendError);
    }
    this.props.onError?.(error, errorInfo);
    this.setState({ error, errorInfo });
  }

  private reset = () => this.setState({ hasError: false, error: null, errorInfo: null });

  render() {
    if (!this.state.hasError) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div className="min-h-screen flex items-center justify-center bg-void px-4">
        <div className="max-w-md w-full text-center space-y-6">
          <div className="mx-auto w-16 h-16 rounded-full bg-crimson-500/10 flex items-center justify-center">
            <AlertTriangle className="w-8 h-8 text-crimson-500" aria-hidden="true" />
          </div>
          <h2 className="text-2xl font-semibold text-white">Something went wrong</h2>
          <p className="text-white/60">We encountered an unexpected error. Our team has been notified.</p>
          <div className="flex items-center justify-center gap-3">
            <Button variant="ghost" onClick={() => window.location.assign('/')}>
              Go Home
            </Button>
            <Button variant="primary" onClick={this.reset}>
              <RefreshCw className="w-4 h-4" aria-hidden="true" />
              Try Again
            </Button>
          </div>
        </div>
      </div>
    );
  }
}
